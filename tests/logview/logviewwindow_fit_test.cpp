// The viewer window on small screens: it opens within the screen's free
// area, and at the sizes of small or highly scaled screens the plot keeps
// its time axis and the status line stays in view; the head beside the
// plot scrolls on its own.
#include "stationlog.h"

#include "common/screenfit.h"
#include "logview/logviewwindow.h"
#include "logview/plotwidget.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using logview::LogViewWindow;

namespace {

// Whether the widget is seen whole, nothing of it scrolled or cut away.
bool wholeInView(QWidget *w) {
  return w->isVisible() &&
         w->visibleRegion().boundingRect().size() == w->size();
}

QString shown(const QSize &s) {
  return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

} // namespace

TEST(ViewerOnTheScreen, OpensWithinTheFreeAreaOfTheScreen) {
  // The offscreen screen (800 x 600) is smaller than the viewer's 1280 x
  // 760, as a 1600 x 1200 screen is at twice the scale. The station opens
  // the same window.
  LogViewWindow window;
  window.show();
  QCoreApplication::processEvents();
  const QSize room = ui::roomOnScreen(&window);
  EXPECT_LE(window.width(), room.width());
  EXPECT_LE(window.height(), room.height());
  EXPECT_TRUE(wholeInView(window.plot));
  EXPECT_TRUE(wholeInView(window.statusBar()));
}

TEST(ViewerOnTheScreen, TimeAxisAndStatusLineStayInViewOnSmallScreens) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("Lauf_07.csv"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(testlog::logBytes(testlog::run(20),
                              QLocale(QLocale::German, QLocale::Germany)));
  }
  // The free areas of a 1366 x 768 laptop and of a 1600 x 1200 screen at
  // twice the scale, and of the laptop at its own scale.
  for (const QSize size :
       {QSize(667, 336), QSize(784, 552), QSize(1350, 720)}) {
    LogViewWindow window;
    ASSERT_TRUE(window.openLog(path));
    window.resize(size);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), size)
        << "larger than the screen at " << shown(size).toStdString();
    EXPECT_TRUE(wholeInView(window.plot)) << shown(size).toStdString();
    EXPECT_TRUE(wholeInView(window.statusBar())) << shown(size).toStdString();
    // The head and the curve choices scroll beside the plot, up and down
    // only.
    auto *side = window.findChild<QScrollArea *>(QStringLiteral("sideScroll"));
    ASSERT_NE(side, nullptr);
    EXPECT_FALSE(side->horizontalScrollBar()->isVisible());
    for (QGroupBox *box : side->widget()->findChildren<QGroupBox *>()) {
      side->ensureWidgetVisible(box, 0, 0);
      EXPECT_TRUE(wholeInView(box))
          << box->title().toStdString() << " at " << shown(size).toStdString();
    }
  }
}

TEST(ViewerOnTheScreen, SmallerThanThePlotNeedsItScrollsAsAWhole) {
  LogViewWindow window;
  window.resize(420, 240);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.size(), QSize(420, 240));
  EXPECT_TRUE(wholeInView(window.statusBar()));
  auto *area =
      window.findChild<QScrollArea *>(QStringLiteral("scrollingClient"));
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
  area->ensureWidgetVisible(window.plot, 0, 0);
  // The plot's bottom right corner, its time axis, can be scrolled into
  // view.
  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  const QRect seen = window.plot->visibleRegion().boundingRect();
  EXPECT_EQ(seen.bottomRight(), window.plot->rect().bottomRight());
}

// The station's repaints ride on its chart tick, except while the operator
// works the window, and never stay held when no tick comes.
#include "kalvostation/repaintpacer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using kalvostation::RepaintPacer;

namespace {

class CountingLabel : public QLabel {
public:
  using QLabel::QLabel;
  int paints = 0;

protected:
  void paintEvent(QPaintEvent *event) override {
    ++paints;
    QLabel::paintEvent(event);
  }
};

// Pumps events until `done`; false when the deadline passed first.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

class Pacing : public ::testing::Test {
protected:
  // A tick so long that its fallback never comes within a test, unless the
  // test asks for a short one.
  void start(int tickMs = 5000) {
    window.resize(240, 80);
    label = new CountingLabel(QStringLiteral("0"), &window);
    label->setGeometry(10, 10, 200, 30);
    pacer = std::make_unique<RepaintPacer>(&window, tickMs);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(pumpUntil([&] { return label->paints > 0; }));
    // Showing activates the window, which counts as the operator's.
    ASSERT_TRUE(pumpUntil([&] { return !pacer->interactive(); }));
    // The first request after a tick passes: take it, as the chart tick's
    // own repaint does.
    pacer->release();
    label->setText(QStringLiteral("1"));
    const int before = label->paints;
    ASSERT_TRUE(pumpUntil([&] { return label->paints > before; }));
  }

  // Changes the caption with no tick and no input, until the request for
  // it is held.
  void changeAndHold(const QString &text) {
    painted = label->paints;
    label->setText(text);
    ASSERT_TRUE(pumpUntil([&] { return pacer->holding(); }));
  }

  QWidget window;
  CountingLabel *label = nullptr;
  std::unique_ptr<RepaintPacer> pacer;
  int painted = 0;
};

} // namespace

TEST_F(Pacing, ACaptionChangedBetweenTicksIsPaintedWithTheTick) {
  start();
  changeAndHold(QStringLiteral("2"));
  EXPECT_EQ(label->paints, painted) << "painted before the tick";
  EXPECT_EQ(label->text(), QStringLiteral("2")) << "the text itself is new";
  // More answers before the tick join the same pass.
  label->setText(QStringLiteral("3"));
  QCoreApplication::processEvents();
  EXPECT_EQ(label->paints, painted);

  pacer->release();
  EXPECT_EQ(label->paints, painted + 1) << "one pass, in the tick itself";
  EXPECT_FALSE(pacer->holding());
}

TEST_F(Pacing, AHeldRepaintComesWithoutATickAfterTwoTickIntervals) {
  start(50);
  QElapsedTimer held;
  changeAndHold(QStringLiteral("2"));
  held.start();
  ASSERT_TRUE(pumpUntil([&] { return label->paints > painted; }));
  EXPECT_GE(held.elapsed(), 80);
  EXPECT_FALSE(pacer->holding());
}

TEST_F(Pacing, TheOperatorsInputShowsWhatIsHeldAndKeepsRepaintsImmediate) {
  start();
  changeAndHold(QStringLiteral("2"));
  QTest::mouseMove(&window, QPoint(30, 30));
  ASSERT_TRUE(pumpUntil([&] { return label->paints > painted; }));
  EXPECT_FALSE(pacer->holding());

  // Right after input nothing is held: the answer to a click or a key shows
  // at once.
  painted = label->paints;
  label->setText(QStringLiteral("3"));
  bool everHeld = false;
  ASSERT_TRUE(pumpUntil([&] {
    everHeld = everHeld || pacer->holding();
    return label->paints > painted;
  }));
  EXPECT_FALSE(everHeld);
}

// The control's window, its methods before and around Init, and the
// legend's clicks.

#include "graph/Graph.h"
#include "graph/GraphBas.h"
#include "graph/com/errorinfo.h"
#include "graph/sharedstate.h"
#include "graphtestsupport.h"
#include "tests/support/scrollbarmouse.h"

#include "testlocale.h"

#include <QBackingStore>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <thread>

using namespace kurvolin;
using namespace kurvolin::com;

namespace {

QString caption(const Graph &g, const char *name) {
  const auto *label = g.findChild<QLabel *>(QLatin1String(name));
  return label ? label->text() : QStringLiteral("<missing>");
}

QColor background(const QWidget *w) {
  return w->palette().color(QPalette::Window);
}

} // namespace

TEST(GraphWindow, ChildrenStandWhereTheDesignPutsThem) {
  Graph g;
  EXPECT_EQ(g.size(), QSize(795, 388));
  struct Case {
    const char *name;
    QRect geometry;
    QString text;
  };
  const Case cases[] = {
      {"Pic", QRect(48, 8, 505, 265), QString()},
      {"Text_Picture_Upper", QRect(16, 8, 33, 24), QStringLiteral("100")},
      {"Text_Picture_Lower", QRect(16, 268, 33, 24), QStringLiteral("0")},
      {"HScroll", QRect(40, 296, 505, 17), QString()},
      {"CheckVGridlines", QRect(560, 296, 113, 17),
       QStringLiteral("Vertical Gridlines?")},
      {"CheckHGridlines", QRect(560, 320, 121, 25),
       QStringLiteral("Horizontal Gridlines?")},
      {"Command2", QRect(688, 304, 65, 33), QStringLiteral("Init")},
      {"Frame", QRect(560, 8, 201, 281), QStringLiteral("Frame")},
      {"LabelLine(1)", QRect(8, 24, 67, 17), QStringLiteral("Label1")},
      {"LabelLine(8)", QRect(8, 248, 67, 17), QStringLiteral("Label8")},
      {"lbl_Wert(1)", QRect(96, 16, 97, 33), QStringLiteral("Wert1")},
      {"lbl_Wert(8)", QRect(96, 240, 97, 33), QStringLiteral("Wert8")},
  };
  for (const Case &c : cases) {
    const auto *w = g.findChild<QWidget *>(QLatin1String(c.name));
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), c.geometry) << c.name;
    QString text;
    if (auto *l = qobject_cast<const QLabel *>(w))
      text = l->text();
    else if (auto *b = qobject_cast<const QAbstractButton *>(w))
      text = b->text();
    else if (auto *e = qobject_cast<const QLineEdit *>(w))
      text = e->text();
    else if (auto *f = qobject_cast<const QGroupBox *>(w))
      text = f->title();
    EXPECT_EQ(text, c.text) << c.name;
  }
  EXPECT_EQ(caption(g, "Label_Graph_75"), QStringLiteral("75%"));
  EXPECT_EQ(g.Label_Graph_25->pos(), QPoint(8, 203));
  EXPECT_EQ(g.HScroll->minimum(), 1);
  EXPECT_EQ(g.HScroll->maximum(), 1000);
  EXPECT_EQ(g.HScroll->value(), 10);
  EXPECT_FALSE(g.Timer_Picture->isActive());
  // The value lines sit inside the picture, hidden, near 3/4, 1/2, 1/4.
  EXPECT_EQ(g.Line75->parentWidget(), g.Pic);
  EXPECT_FALSE(g.Line50->isVisibleTo(&g));
  EXPECT_EQ(g.Line25->y() - g.Pic->clientOrigin().y(), 200);
  EXPECT_EQ(g.lbl_Wert[3]->font().family(), QStringLiteral("Tahoma"));
  EXPECT_TRUE(g.lbl_Wert[3]->font().bold());
}

// In a layout of a window made small the control keeps room for every
// one of its controls, the frame and the buttons included.
TEST(GraphWindow, LayoutNeverCutsTheControlsOff) {
  QWidget window;
  auto *layout = new QVBoxLayout(&window);
  auto *g = new Graph;
  layout->addWidget(g);
  layout->addWidget(new QLabel(QStringLiteral("unter dem Diagramm")));
  EXPECT_EQ(g->minimumSizeHint(), QSize(795, 388));
  window.resize(400, 300);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_GE(window.width(), 795);
  EXPECT_GE(g->width(), 795);
  EXPECT_GE(g->height(), 388);
  for (const QWidget *w :
       g->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
    EXPECT_TRUE(g->rect().contains(w->geometry()))
        << w->objectName().toStdString();
}

TEST(GraphWindow, UpdateBeforeInitShowsTheValueAndDrawsNothing) {
  graphtest::SettingsFolder folder;
  Graph g;
  const QImage before = g.Pic->canvas();
  ASSERT_EQ(g.Update(12.5, 3), S_OK);
  EXPECT_EQ(g.lbl_Wert[3]->text(), QStringLiteral("12.5"));
  EXPECT_EQ(sharedState().Werte[3], 12.5);
  // Ticks before Init (the speed bar was moved) draw nothing.
  g.HScroll->setValue(20);
  EXPECT_TRUE(g.Timer_Picture->isActive());
  EXPECT_EQ(g.Timer_Picture->interval(), 20);
  g.Timer_Picture_Timer();
  EXPECT_EQ(g.Pic->canvas(), before);
  QLocale::setDefault(QLocale(QLocale::German));
  g.Update(-49.155, 4);
  g.Update(1e15, 5);
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(g.lbl_Wert[4]->text(), QStringLiteral("-49,155"));
  EXPECT_EQ(g.lbl_Wert[5]->text(), QStringLiteral("1E+15"));
}

// Run once per regional setting in a process whose C library locale is that
// one: a trace's caption takes the desktop's separator.
TEST(GraphWindow, ProcessLocaleUpdateCaptionsFollowTheDesktop) {
  graphtest::SettingsFolder folder;
  QLocale::setDefault(QLocale::system());
  Graph g;
  g.Update(21.4, 1);
  g.Update(-12.345, 2);
  QLocale::setDefault(QLocale::c());
  const QString dec(testsupport::expectedDecimal());
  EXPECT_EQ(g.lbl_Wert[1]->text(),
            QStringLiteral("21") + dec + QStringLiteral("4"));
  EXPECT_EQ(g.lbl_Wert[2]->text(),
            QStringLiteral("-12") + dec + QStringLiteral("345"));
}

TEST(GraphWindow, IndexThatNamesNoTraceFailsAndChangesNothing) {
  Graph g;
  for (int i = 1; i <= 8; ++i)
    g.Update(i, static_cast<std::uint8_t>(i));
  const auto werte = sharedState().Werte;
  for (std::uint8_t bad :
       {std::uint8_t(0), std::uint8_t(9), std::uint8_t(255)}) {
    EXPECT_EQ(g.Update(77, bad), controlError(9)) << int(bad);
    EXPECT_EQ(errorInfo().code, controlError(9));
    Variant v;
    EXPECT_EQ(g.GetLineBackColor(bad, &v), controlError(340));
    EXPECT_EQ(g.Update_Background(255, bad), controlError(340));
    EXPECT_EQ(g.Update_LabelLine(QStringLiteral("x"), bad), controlError(340));
  }
  EXPECT_EQ(sharedState().Werte, werte);
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(g.lbl_Wert[i]->text(), QString::number(i));
  EXPECT_EQ(g.DrawPoint(10, 15, 0), controlError(9));
  EXPECT_EQ(g.Update_Background(-1, 1), controlError(380)); // no colour
  EXPECT_EQ(g.Update_Background(0x1000000, 1), controlError(380));
}

TEST(GraphWindow, CallsFromAnotherThreadAreRefused) {
  Graph g;
  HRESULT update = S_OK;
  HRESULT init = S_OK;
  std::thread([&] {
    update = g.Update(1, 1);
    init = g.Init(QStringLiteral("Graph"));
  }).join();
  EXPECT_EQ(update, RPC_E_WRONG_THREAD);
  EXPECT_EQ(init, RPC_E_WRONG_THREAD);
  EXPECT_EQ(g.lbl_Wert[1]->text(), QStringLiteral("Wert1"));
}

TEST(GraphWindow, LegendMethodsNameColourAndTitle) {
  Graph g;
  ASSERT_EQ(g.Update_LabelLine(QStringLiteral("Reaktor"), 2), S_OK);
  ASSERT_EQ(g.Update_Background(16711680, 2), S_OK);
  ASSERT_EQ(g.Update_FrameText(QStringLiteral("Temperaturen")), S_OK);
  EXPECT_EQ(g.LabelLine[2]->text(), QStringLiteral("Reaktor"));
  EXPECT_EQ(background(g.LabelLine[2]), QColor(0, 0, 255));
  EXPECT_EQ(g.Frame->title(), QStringLiteral("Temperaturen"));
  Variant v;
  ASSERT_EQ(g.GetLineBackColor(2, &v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 16711680);
  // The pen follows the colour.
  const gdi::Handle pen = sharedState().hLinePen[2];
  EXPECT_TRUE(gdi::isPen(pen));
}

TEST(GraphWindow, ValueBoxClickHidesAndShowsTheTrace) {
  Graph g;
  const QColor shown = background(g.lbl_Wert[6]);
  QTest::mouseClick(g.lbl_Wert[6], Qt::LeftButton);
  EXPECT_TRUE(g.isLineHidden(6));
  EXPECT_EQ(background(g.lbl_Wert[6]), QColor(144, 144, 144));
  g.Update(3, 6); // still shows the values
  EXPECT_EQ(g.lbl_Wert[6]->text(), QStringLiteral("3"));
  g.lbl_Wert_Click(6);
  EXPECT_FALSE(g.isLineHidden(6));
  EXPECT_EQ(background(g.lbl_Wert[6]), shown);
}

TEST(GraphWindow, ValueBoxLooksAsThePlainLabelItStandsFor) {
  // The label a value box would be without its kept face: same font,
  // frame, alignment and palette, painted by QLabel itself.
  Graph g;
  g.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
  ClickLabel *box = g.lbl_Wert[3];
  QLabel plain(g.Frame);
  plain.setGeometry(box->geometry());
  plain.setFrameStyle(box->frameStyle());
  plain.setLineWidth(box->lineWidth());
  plain.setAlignment(box->alignment());
  plain.setFont(box->font());
  plain.setAutoFillBackground(true);
  plain.setPalette(box->palette());
  plain.stackUnder(g.lbl_Wert[4]); // where the box stands among its peers
  plain.hide();
  const auto shot = [](QWidget *w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  };
  // On the screen: the window's own paint of each, one at a time, with the
  // trace shown and hidden; a new value repaints only the contents.
  const auto onScreen = [&](QWidget *w) {
    auto *store = dynamic_cast<QImage *>(g.backingStore()->paintDevice());
    return store ? store->copy(QRect(w->mapTo(&g, QPoint()), w->size()))
                       .convertToFormat(QImage::Format_RGB32)
                 : QImage();
  };
  for (int hidden = 0; hidden < 2; ++hidden) {
    if (hidden)
      g.lbl_Wert_Click(4);
    plain.setPalette(box->palette());
    QCoreApplication::processEvents();
    box->setText(hidden ? QStringLiteral("8,5") : QStringLiteral("7,25"));
    plain.setText(box->text());
    QCoreApplication::processEvents();
    const QImage boxShown = onScreen(box);
    box->hide();
    plain.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxShown, onScreen(&plain)) << hidden;
    box->show();
    plain.hide();
  }
  g.lbl_Wert_Click(4);
  // Rendered, across texts and states.
  const QStringList texts = {QStringLiteral("Wert4"),
                             QStringLiteral("50,63"),
                             QStringLiteral("-49.155"),
                             QStringLiteral("1E+15"),
                             QString(),
                             QStringLiteral("12345678901234567")};
  // Shown, hidden (grey), disabled, and after a resize.
  for (int state = 0; state < 4; ++state) {
    if (state == 1)
      g.lbl_Wert_Click(4);
    if (state == 2)
      g.Frame->setEnabled(false);
    if (state == 3) {
      g.Frame->setEnabled(true);
      box->resize(box->width() + 9, box->height() + 4);
      plain.resize(box->size());
    }
    plain.setPalette(box->palette());
    for (const QString &text : texts) {
      box->setText(text);
      plain.setText(text);
      // Painted twice: the kept face must serve as well as a new one.
      for (int round = 0; round < 2; ++round)
        ASSERT_EQ(shot(box), shot(&plain))
            << state << " " << text.toStdString() << " " << round;
    }
  }
}

TEST(GraphWindow, SwatchClickAsksTheColourDialog) {
  Graph g;
  std::vector<ChooseColorRecord> asked;
  std::vector<std::uint32_t> customs;
  std::uint32_t answer = lab::rgb(10, 20, 30);
  bool confirm = true;
  setChooseColorFunction([&](ChooseColorRecord &cc) {
    asked.push_back(cc);
    customs.assign(cc.lpCustColors, cc.lpCustColors + 16);
    cc.lpCustColors[0] = 0x123456; // made in the dialog, not kept
    cc.rgbResult = answer;
    return confirm;
  });
  QTest::mouseClick(g.LabelLine[4], Qt::LeftButton);
  g.LabelLine_Click(4);
  confirm = false;
  answer = lab::rgb(1, 2, 3);
  g.LabelLine_Click(4); // cancelled: nothing changes
  setChooseColorFunction([](ChooseColorRecord &) { return false; });

  ASSERT_EQ(asked.size(), 3u);
  const ChooseColorRecord &cc = asked[1];
  EXPECT_EQ(cc.lStructSize, 36u);
  EXPECT_EQ(cc.hwndOwner, &g);
  EXPECT_EQ(cc.rgbResult, 0u);
  EXPECT_EQ(cc.Flags, 0x82u);
  EXPECT_EQ(cc.lCustData, 0);
  EXPECT_EQ(cc.lpfnHook, nullptr);
  EXPECT_EQ(cc.lpTemplateName, nullptr);
  EXPECT_EQ(customs, std::vector<std::uint32_t>(16, 0));
  Variant v;
  g.GetLineBackColor(4, &v);
  EXPECT_EQ(v.lVal, static_cast<std::int32_t>(lab::rgb(10, 20, 30)));
  EXPECT_EQ(GraphBas::ChooseLineColor(&g, false), -1);
}

TEST(GraphWindow, BoundBoxesFilterTypedKeys) {
  Graph g;
  g.Text_Picture_Upper->setText(QStringLiteral("12"));
  g.Text_Picture_Upper->end(false);
  QTest::keyClicks(g.Text_Picture_Upper, QStringLiteral(".5,.x"));
  EXPECT_EQ(g.Text_Picture_Upper->text(), QStringLiteral("12,5"));
  g.Text_Picture_Lower->clear();
  QTest::keyClicks(g.Text_Picture_Lower, QStringLiteral("-4-2"));
  EXPECT_EQ(g.Text_Picture_Lower->text(), QStringLiteral("-42"));
  QTest::keyClick(g.Text_Picture_Lower, Qt::Key_Backspace);
  EXPECT_EQ(g.Text_Picture_Lower->text(), QStringLiteral("-4"));
  // A bound change refills the scale labels: 12,5 reads as 12.
  EXPECT_EQ(g.Label_Graph_50->text(), QStringLiteral("4"));
  EXPECT_EQ(g.Label_Graph_75->text(), QStringLiteral("8"));
}

TEST(GraphWindow, ValueLinesFollowTheirSwitch) {
  graphtest::SettingsFolder folder;
  Graph g;
  g.CheckVGridlines->setChecked(true);
  EXPECT_TRUE(g.Line75->isVisibleTo(&g));
  g.CheckVGridlines->setChecked(false);
  EXPECT_FALSE(g.Line25->isVisibleTo(&g));
  g.CheckVGridlines->blockSignals(true);
  g.CheckVGridlines->setChecked(true);
  g.CheckVGridlines->blockSignals(false);
  ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK); // Init shows them
  EXPECT_TRUE(g.Line50->isVisibleTo(&g));
  EXPECT_EQ(g.Timer_Picture->interval(), 100);
  EXPECT_TRUE(g.Timer_Picture->isActive());
  EXPECT_EQ(g.HScroll->value(), 100);
  g.HScroll->setValue(1000);
  EXPECT_EQ(g.Timer_Picture->interval(), 1000);
  graphtest::takeMessages();
}

TEST(GraphWindow, SpeedBarTakesADragAtItsEndAndAnArrowClickAtOnce) {
  graphtest::SettingsFolder folder;
  Graph g;
  ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
  graphtest::takeMessages();
  QList<int> told;
  QObject::connect(g.HScroll, &QScrollBar::valueChanged,
                   [&](int v) { told << v; });
  int moves = 0;
  testsupport::dragThumb(g.HScroll, 300, 30, [&] {
    ++moves;
    EXPECT_EQ(g.Timer_Picture->interval(), 100) << "changed during the drag";
  });
  ASSERT_EQ(moves, 30);
  ASSERT_EQ(told.size(), 1);
  EXPECT_GT(told.front(), 100);
  EXPECT_EQ(g.Timer_Picture->interval(), g.HScroll->value());
  EXPECT_EQ(g.Timer_Picture->interval(), told.front());

  told.clear();
  testsupport::clickAddArrow(g.HScroll);
  EXPECT_EQ(told, QList<int>{g.HScroll->value()});
  EXPECT_EQ(g.Timer_Picture->interval(), g.HScroll->value());
}

TEST(GraphWindow, DrawingResourcesAreReleasedWithTheLastControl) {
  graphtest::SettingsFolder folder;
  const int before = gdi::liveObjectCount();
  {
    Graph g;
    const int created = gdi::liveObjectCount(); // the picture's context
    ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
    const int afterFirst = gdi::liveObjectCount();
    // 8 line pens, the grid pen, the memory context and its bitmap.
    EXPECT_EQ(afterFirst - created, 11);
    ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
    g.Update_Background(255, 1);
    g.Timer_Picture_Timer();
    EXPECT_EQ(gdi::liveObjectCount(), afterFirst);
    {
      Graph second; // shares the surface, ends without taking it along
    }
    EXPECT_EQ(gdi::liveObjectCount(), afterFirst);
    EXPECT_TRUE(gdi::isDC(sharedState().hMemDC));
  }
  EXPECT_EQ(gdi::liveObjectCount(), before);
  EXPECT_EQ(sharedState().hMemDC, 0);
  EXPECT_EQ(sharedState().hLinePen[1], 0);
  graphtest::takeMessages();
}

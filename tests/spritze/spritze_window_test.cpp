#include "common/screenfit.h"
#include "serial/memorycommport.h"
#include "serial/portassign.h"
#include "spritze/Form1.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <memory>

using spritze::Form1;

namespace {
QStringList frames(const QByteArray &bytes) {
  QStringList out;
  for (qsizetype i = 0; i < bytes.size(); i += 9)
    out << QString::fromLatin1(bytes.mid(i, 9).toHex(' ').toUpper());
  return out;
}
const QString MotorStop = QStringLiteral("01 03 00 00 00 00 00 00 04");
const QString GetPosition = QStringLiteral("01 06 01 00 00 00 00 00 08");
} // namespace

class SpritzeTool : public ::testing::Test {
protected:
  void SetUp() override { start(); }
  void start() {
    form.reset();
    form = std::make_unique<Form1>(ports);
    form->messageBox = [this](const QString &t) { messages << t; };
    port = ports.port(1);
    ASSERT_NE(port, nullptr);
  }
  QStringList sent() { return frames(port->takeSent()); }

  serial::MemoryPortFactory ports;
  std::unique_ptr<Form1> form;
  serial::MemoryCommPort *port = nullptr;
  QStringList messages;
};

TEST_F(SpritzeTool, LoadOpensPortOneAndSendsNothing) {
  EXPECT_EQ(port->commPort(), 1);
  EXPECT_EQ(port->settings(), QStringLiteral("9600,n,8,1"));
  EXPECT_EQ(port->rThreshold(), 1);
  EXPECT_EQ(port->handshaking(), serial::comNone);
  EXPECT_TRUE(port->portOpen());
  EXPECT_TRUE(sent().isEmpty());
  EXPECT_EQ(form->Text1->text(), QStringLiteral("20"));
  EXPECT_EQ(form->Text2->text(), QStringLiteral("1000"));
  EXPECT_EQ(form->Label1->text(), QStringLiteral("Label1"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
  const std::pair<QPushButton *, const char *> buttons[] = {
      {form->drivein, "dreive_in"},
      {form->drveout, "drive_out"},
      {form->Stop, "Stop"},
      {form->Status, "Status"},
      {form->Ende, "End"}};
  for (const auto &[b, caption] : buttons)
    EXPECT_EQ(b->text(), QLatin1String(caption));
  // Changing the speeds sends nothing.
  form->Text1->setText(QStringLiteral("30"));
  EXPECT_TRUE(sent().isEmpty());
}

TEST_F(SpritzeTool, NoCloseBoxAndNoMaximiseButton) {
  const Qt::WindowFlags f = form->windowFlags();
  EXPECT_TRUE(f & Qt::CustomizeWindowHint);
  EXPECT_TRUE(f & Qt::WindowTitleHint);
  EXPECT_FALSE(f & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(f & Qt::WindowSystemMenuHint);
}

TEST_F(SpritzeTool, ButtonsSendTheirFrames) {
  struct Case {
    QPushButton *button;
    QStringList frames;
  };
  const Case cases[] = {
      {form->drivein,
       {QStringLiteral("01 05 04 00 00 00 00 14 1E"),
        QStringLiteral("01 04 00 00 00 10 53 B0 18")}},
      {form->drveout,
       {QStringLiteral("01 05 04 00 00 00 03 E8 F5"),
        QStringLiteral("01 04 00 00 00 00 00 00 05")}},
      {form->Stop, {MotorStop}},
      {form->Status, {GetPosition}},
  };
  for (const Case &c : cases) {
    c.button->click();
    EXPECT_EQ(sent(), c.frames) << c.button->text().toStdString();
  }
  EXPECT_EQ(form->SpeedIn, 20);
  EXPECT_EQ(form->SpeedOut, 1000);
  // Before any reply the empty record shows 0.
  EXPECT_EQ(form->Label1->text(), QStringLiteral("0"));
}

TEST_F(SpritzeTool, SpeedTextsAreReadAsLeadingNumbers) {
  struct Case {
    const char *text;
    std::int16_t speed;
    const char *frame;
  };
  const Case cases[] = {{"", 0, "01 05 04 00 00 00 00 00 0A"},
                        {" 1 5.5x", 16, "01 05 04 00 00 00 00 10 1A"},
                        {"2.5", 2, "01 05 04 00 00 00 00 02 0C"},
                        {"-1", -1, "01 05 04 00 FF FF FF FF 06"}};
  for (const Case &c : cases) {
    form->Text1->setText(QLatin1String(c.text));
    form->drivein->click();
    const QStringList f = sent();
    ASSERT_EQ(f.size(), 2) << c.text;
    EXPECT_EQ(f[0], QLatin1String(c.frame)) << c.text;
    EXPECT_EQ(form->SpeedIn, c.speed) << c.text;
  }
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SpritzeTool, SpeedBeyond16BitsSendsNothing) {
  form->Text2->setText(QStringLiteral("40000"));
  form->drveout->click();
  EXPECT_TRUE(sent().isEmpty());
  EXPECT_EQ(form->SpeedOut, 0);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("40000")));
  EXPECT_EQ(form->Text2->text(), QStringLiteral("40000"));
}

TEST_F(SpritzeTool, EachCommandShowsTheReplyThatArrivedBeforeIt) {
  form->Status->click();
  EXPECT_EQ(form->Label1->text(), QStringLiteral("0"));
  // The module answers the first press; the second press reads it.
  port->feed(QByteArray::fromHex("02 01 64 06 00 03 82 70 FC"));
  EXPECT_EQ(form->Label1->text(), QStringLiteral("0")); // no receive handler
  form->Status->click();
  EXPECT_EQ(form->Label1->text(), QStringLiteral("230000"));
  // No new reply: the value stays.
  form->Stop->click();
  EXPECT_EQ(form->Label1->text(), QStringLiteral("230000"));
  port->feed(QByteArray::fromHex("02 01 64 03 FF FF FF F6 5A"));
  form->Stop->click();
  EXPECT_EQ(form->Label1->text(), QStringLiteral("-10"));
}

TEST_F(SpritzeTool, EndStopsTheMotorAndEnds) {
  int ended = 0;
  QObject::connect(form.get(), &Form1::ended, [&] { ++ended; });
  form->show();
  form->Ende->click();
  EXPECT_EQ(sent(), QStringList{MotorStop});
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(form->hasEnded());
  EXPECT_FALSE(form->isVisible());
}

TEST_F(SpritzeTool, ACloseFromOutsideStillStopsTheMotor) {
  form->show();
  EXPECT_TRUE(form->close());
  EXPECT_EQ(sent(), QStringList{MotorStop});
  EXPECT_TRUE(form->hasEnded());
}

TEST_F(SpritzeTool, MissingPortLeavesAUsableWindowThatSaysSo) {
  ports.setMissing({1});
  start();
  EXPECT_FALSE(port->portOpen());
  EXPECT_EQ(form->lblPortStatus->text(),
            QStringLiteral("COM1 (Spritzenpumpe) nicht verfügbar"));
  for (QPushButton *b :
       {form->drivein, form->drveout, form->Stop, form->Status, form->Ende})
    b->click();
  EXPECT_TRUE(port->sent().isEmpty());
  EXPECT_EQ(form->Label1->text(), QStringLiteral("0"));
}

TEST_F(SpritzeTool, FittingWindowKeepsItsDesignSizeWithoutScrollBars) {
  // 459 x 326 pixels fit the offscreen screen (800 x 600): nothing changes.
  ui::fitToScreen(form.get());
  form->show();
  EXPECT_EQ(form->size(), QSize(459, 326));
  auto *area =
      form->findChild<QScrollArea *>(QStringLiteral("scrollingClient"));
  ASSERT_NE(area, nullptr);
  EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(area->verticalScrollBar()->isVisible());
  EXPECT_EQ(form->Ende->mapTo(form.get(), QPoint(0, 0)), QPoint(320, 250));
}

TEST_F(SpritzeTool, SchnittstellenButtonReopensTheModuleLink) {
  ports.setMissing({1});
  start();
  EXPECT_FALSE(port->portOpen());
  int asked = 0;
  form->askPortAssignment = [&](const QList<serial::CommPort *> &links,
                                QWidget *) {
    ++asked;
    EXPECT_EQ(links, QList<serial::CommPort *>{port});
    port->setAvailabilityCheck({});
    port->setPortOpen(true);
    return std::optional(serial::AssignResult{true, QString(), {port}});
  };
  form->btnSchnittstellen->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(form->lblPortStatus->text().isEmpty());
}

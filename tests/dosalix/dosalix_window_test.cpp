#include "common/screenfit.h"
#include "dosalix/Form1.h"
#include "serial/memorycommport.h"
#include "serial/portassign.h"
#include "skiprule.h"
#include "testlocale.h"
#include "tests/support/scrollbarmouse.h"
#include "tests/support/writecases.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using dosalix::Form1;
using writecases::Under;

namespace {

struct RecordingSleeper final : dosalix::Sleeper {
  QList<std::int32_t> waits;
  std::function<void(std::int32_t)> onSleep;
  void sleepMs(std::int32_t ms) override {
    waits << ms;
    if (onSleep)
      onSleep(ms);
  }
};

// Bytes on the line as frames of nine, in the hex form of the frame table.
QStringList frames(const QByteArray &bytes) {
  QStringList out;
  for (qsizetype i = 0; i < bytes.size(); i += 9)
    out << QString::fromLatin1(bytes.mid(i, 9).toHex(' ').toUpper());
  return out;
}

QByteArray readFile(const QString &path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

const QString SetSpeed200 = QStringLiteral("01 05 04 00 00 00 00 C8 D2");
const QString SetSpeed2000 = QStringLiteral("01 05 04 00 00 00 07 D0 E1");
const QString GetAcceleration = QStringLiteral("01 06 05 00 00 00 00 00 0C");
const QString GetPosition = QStringLiteral("01 06 01 00 00 00 00 00 08");
const QString MotorStop = QStringLiteral("01 03 00 00 00 00 00 00 04");
const QString MoveTo0 = QStringLiteral("01 04 00 00 00 00 00 00 05");
const QString MoveToStroke = QStringLiteral("01 04 00 00 00 03 82 70 FA");

// A reply of the module: status 100, the command answered, the value.
QByteArray reply(int cmd, std::int32_t value, int status = 100) {
  const auto v = static_cast<std::uint32_t>(value);
  QByteArray r;
  r.append(char(2)).append(char(1)).append(char(status)).append(char(cmd));
  r.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8));
  r.append(char(v));
  int sum = 0;
  for (char c : r)
    sum += static_cast<unsigned char>(c);
  r.append(char(sum & 0xFF));
  return r;
}

} // namespace

class DosalixStation : public ::testing::Test {
protected:
  void SetUp() override {
    QLocale::setDefault(QLocale::c());
    clock.set(QDateTime(QDate(2026, 3, 5), QTime(10, 15, 30, 250)));
    start();
  }
  void TearDown() override {
    form.reset();
    QLocale::setDefault(QLocale::c());
  }
  void start() {
    form.reset();
    form = std::make_unique<Form1>(ports, clock, sleeper);
    form->messageBox = [this](const QString &t) { messages << t; };
    form->askYesNo = [this](const QString &t) {
      questions << t;
      return answerYes;
    };
    form->saveFileDialog = [this](const QString &filter) {
      filters << filter;
      return savePath;
    };
    port = ports.port(1);
    ASSERT_NE(port, nullptr);
  }
  QStringList sent() { return frames(port->takeSent()); }
  QString caption(const char *name) const {
    QObject *o = form->findChild<QObject *>(QLatin1String(name));
    if (auto *l = qobject_cast<QLabel *>(o))
      return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(o))
      return e->text();
    if (auto *b = qobject_cast<QAbstractButton *>(o))
      return b->text();
    if (auto *g = qobject_cast<QGroupBox *>(o))
      return g->title();
    ADD_FAILURE() << "no control " << name;
    return QString();
  }
  static QColor background(QCheckBox *box) {
    return box->palette().color(QPalette::Disabled, QPalette::Window);
  }

  serial::MemoryPortFactory ports;
  lab::ManualClock clock;
  RecordingSleeper sleeper;
  std::unique_ptr<Form1> form;
  serial::MemoryCommPort *port = nullptr;
  QStringList messages, questions, filters;
  bool answerYes = true;
  QString savePath;
};

// ---------------------------------------------------------------------------
// Start-up and controls

// Run once per regional setting in a process whose C library locale is that
// one: the unit captions and the coupled boxes use the desktop's separator.
TEST_F(DosalixStation, ProcessLocaleUnitTextsFollowTheDesktop) {
  QLocale::setDefault(QLocale::system());
  start();
  const QString dec(testsupport::expectedDecimal());
  EXPECT_EQ(caption("Label12"),
            QStringLiteral("1") + dec + QStringLiteral("4"));
  EXPECT_EQ(caption("Label20"),
            QStringLiteral("11") + dec + QStringLiteral("8"));
  EXPECT_EQ(caption("Label17"),
            QStringLiteral("53") + dec + QStringLiteral("7"));
  form->Text4->setText(QStringLiteral("1000"));
  EXPECT_EQ(caption("Text3"), QStringLiteral("0") + dec + QStringLiteral("2"));
  EXPECT_EQ(caption("Text4"), QStringLiteral("857"));
  form->Text3->setText(QStringLiteral("5") + dec + QStringLiteral("5"));
  EXPECT_EQ(caption("Text4"), QStringLiteral("23557"));
}

TEST_F(DosalixStation, StartUpSendsSpeedThenAccelerationAndFillsTheLabels) {
  EXPECT_EQ(port->commPort(), 1);
  EXPECT_EQ(port->settings(), QStringLiteral("9600,n,8,1"));
  EXPECT_EQ(port->rThreshold(), 1);
  EXPECT_EQ(port->handshaking(), serial::comNone);
  EXPECT_TRUE(port->portOpen());
  EXPECT_EQ(sent(), (QStringList{SetSpeed200, GetAcceleration}));

  EXPECT_EQ(caption("Text1"), QStringLiteral("200"));
  EXPECT_EQ(form->Speed, 200);
  EXPECT_EQ(caption("Label11"), QStringLiteral("200"));
  EXPECT_EQ(caption("Label12"), QStringLiteral("1.4"));
  EXPECT_EQ(caption("Label20"), QStringLiteral("11.8"));
  EXPECT_EQ(caption("Label16"), QStringLiteral("230000"));
  EXPECT_EQ(caption("Label17"), QStringLiteral("53.7"));
  EXPECT_EQ(caption("Label24"), QStringLiteral("0")); // the empty record
  EXPECT_EQ(caption("LabelZeit"), QStringLiteral("0"));
  EXPECT_DOUBLE_EQ(form->StartSek, 930.25);
  // Replies are shown only once they come.
  EXPECT_EQ(caption("Label1"), QStringLiteral("Label1"));
  EXPECT_EQ(caption("Label6(5)"), QStringLiteral("Label6"));

  EXPECT_EQ(form->CmdName[1], QStringLiteral("rotate right"));
  EXPECT_EQ(form->CmdName[6], QStringLiteral("get axis parameter"));
  EXPECT_TRUE(form->Timer1.isActive());
  EXPECT_TRUE(form->Timer5.isActive());
  EXPECT_TRUE(form->TimerStopUhr.isActive());
  EXPECT_FALSE(form->Timer2.isActive());
  EXPECT_EQ(form->Timer1.interval(), 500);
  EXPECT_EQ(form->Timer2.interval(), 500);
  EXPECT_EQ(form->Timer5.interval(), 200);
  EXPECT_EQ(form->TimerStopUhr.interval(), 50);
  EXPECT_TRUE(form->lblPortStatus->text().isEmpty());
}

TEST_F(DosalixStation, StartUpUnderGermanSettingsUsesTheDecimalComma) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  start();
  EXPECT_EQ(caption("Label17"), QStringLiteral("53,7"));
  EXPECT_EQ(caption("Label12"), QStringLiteral("1,4"));
  EXPECT_EQ(caption("Label20"), QStringLiteral("11,8"));
}

TEST_F(DosalixStation, ControlsCarryTheirNamesCaptionsAndGroups) {
  struct Case {
    const char *name, *group, *caption;
  };
  const Case cases[] = {
      {"Command1", "Frame2", "Setzen"},
      {"Label4", "Frame2", "in ABS"},
      {"Text4", "Frame2", ""},
      {"Label5", "Frame2", "in mm"},
      {"Text3", "Frame2", ""},
      {"Label2", "Frame2", "Label2"},
      {"Label9", "Frame2", "in µl"},
      {"Label18", "Frame2", "Label18"},
      {"Label15", "Frame2", "max"},
      {"Label8", "Geschwindigkeit", "Speed"},
      {"Label13", "Geschwindigkeit", "in ABS"},
      {"Label14", "Geschwindigkeit", "in mm/s"},
      {"Label21", "Geschwindigkeit", "in µl/s"},
      {"drveout", "Geschwindigkeit", "Aufziehen/Laden"},
      {"drivein", "Geschwindigkeit", "Spritzen/Entladen"},
      {"StopBtn", "Geschwindigkeit", "Stop"},
      {"Label7(0)", "Frame1", "Host"},
      {"Label7(1)", "Frame1", "Target"},
      {"Label7(2)", "Frame1", "Status"},
      {"Label7(3)", "Frame1", "Command"},
      {"Label7(4)", "Frame1", "Value"},
      {"Label6(1)", "Frame1", "Label6"},
      {"Label6(4)", "Frame1", "Label6"},
      {"CommandStartStop", "FrameStopuhr", "Start/Stop"},
      {"CommandReset", "FrameStopuhr", "Reset"},
      {"Label22", "FrameStopuhr", "in ms"},
      {"Blase", "Frame3", "Los"},
      {"Command2", "Frame3", "Oben"},
      {"Text2", "Frame3", "2"},
      {"Label3", "Frame3", "in µl"},
      {"Label10", "Frame3", "Summe Blasen in µl"},
      {"Label19", "Frame3", "Label19"},
      {"Ende", "client", "End"},
      {"TextTyp", "client", ""},
      {"Command5", "client", "Command5"},
      {"CheckReached", "client", "Erreicht?"},
      {"CheckLOW_end", "client", "Spritze unten"},
      {"Check1", "client", "Check1"},
      {"Check4", "client", "Check4"},
      {"Label23", "client", "Label23"},
  };
  for (const Case &c : cases) {
    auto *w = form->findChild<QWidget *>(QLatin1String(c.name));
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(c.group))
        << c.name;
    EXPECT_EQ(caption(c.name), QString::fromUtf8(c.caption)) << c.name;
  }
  const std::pair<const char *, const char *> frameCaptions[] = {
      {"Frame2", "Position"},        {"Geschwindigkeit", "Geschwindigkeit"},
      {"Frame4", " Beschleunigung"}, {"Frame1", "Status"},
      {"FrameStopuhr", "Stopuhr"},   {"Frame3", "Blase"}};
  for (const auto &[name, title] : frameCaptions)
    EXPECT_EQ(caption(name), QLatin1String(title)) << name;
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
  EXPECT_EQ(form->VScroll1->minimum(), 0);
  EXPECT_EQ(form->VScroll1->maximum(), 2000);
  EXPECT_EQ(form->VScroll1->value(), 200);
  for (QCheckBox *c : {form->CheckReached, form->CheckLOW_end}) {
    EXPECT_FALSE(c->isEnabled());
    EXPECT_FALSE(c->isChecked());
  }
}

// ---------------------------------------------------------------------------
// Position entry and "Setzen"

TEST_F(DosalixStation, CoupledBoxesSettleOnTheNearestTenthOfAMillimetre) {
  port->takeSent();
  form->Text3->setText(QStringLiteral("5"));
  EXPECT_EQ(caption("Text4"), QStringLiteral("21415"));
  EXPECT_EQ(caption("Text3"), QStringLiteral("5"));

  form->Text3->clear();
  form->Text4->clear();
  form->Text4->setText(QStringLiteral("1"));
  EXPECT_EQ(caption("Text3"), QStringLiteral("0"));
  EXPECT_EQ(caption("Text4"), QStringLiteral("0"));

  // A typed step count gives way to that of the nearest tenth of a mm.
  form->Text4->setText(QStringLiteral("1000"));
  EXPECT_EQ(caption("Text3"), QStringLiteral("0.2"));
  EXPECT_EQ(caption("Text4"), QStringLiteral("857"));
  EXPECT_TRUE(sent().isEmpty());
}

TEST_F(DosalixStation, CoupledBoxesKeepWhatTheyCannotRead) {
  form->Text4->setText(QStringLiteral("857"));
  ASSERT_EQ(caption("Text3"), QStringLiteral("0.2"));
  struct Case {
    QLineEdit *box;
    const char *typed;
  };
  const Case cases[] = {{form->Text3, "abc"},
                        {form->Text3, "1e9"}, // beyond 32-bit steps
                        {form->Text4, "12x"},
                        {form->Text4, "3000000000"}};
  for (const Case &c : cases) {
    QLineEdit *other = c.box == form->Text3 ? form->Text4 : form->Text3;
    const QString before = other->text();
    c.box->setText(QLatin1String(c.typed));
    EXPECT_EQ(c.box->text(), QLatin1String(c.typed));
    EXPECT_EQ(other->text(), before) << c.typed;
    EXPECT_TRUE(
        form->statusBar()->currentMessage().contains(QLatin1String(c.typed)))
        << c.typed;
  }
  // A readable text again takes the hint away.
  form->Text4->setText(QStringLiteral("21415"));
  EXPECT_EQ(caption("Text3"), QStringLiteral("5"));
  EXPECT_TRUE(form->statusBar()->currentMessage().isEmpty());
}

TEST_F(DosalixStation, CoupledBoxesReadTheGermanDecimalComma) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  start();
  form->Text3->setText(QStringLiteral("5,5"));
  EXPECT_EQ(caption("Text4"), QStringLiteral("23557"));
  EXPECT_EQ(caption("Text3"), QStringLiteral("5,5"));
}

TEST_F(DosalixStation, SetzenMovesUpToTheStrokeAndNoFurther) {
  struct Case {
    const char *text;
    QStringList frames;
    std::int32_t newPos;
  };
  const Case cases[] = {
      {"230000", {MoveToStroke}, 230000},
      {"230001", {}, 230001},
      {"", {MoveTo0}, 0},
      {"0", {MoveTo0}, 0},
      // Text3 already shows 0, so the coupling leaves the -5 standing.
      {"-5", {QStringLiteral("01 04 00 00 FF FF FF FB FD")}, -5},
      {" 12 3ab", {QStringLiteral("01 04 00 00 00 00 00 7B 80")}, 123},
      {"1e12", {}, 123}, // past the stroke and past 32 bits: ignored
  };
  for (const Case &c : cases) {
    form->Text4->setText(QLatin1String(c.text));
    port->takeSent();
    form->Command1->click();
    EXPECT_EQ(sent(), c.frames) << c.text;
    EXPECT_EQ(form->NEW_POS, c.newPos) << c.text;
  }
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DosalixStation, SetzenRefusesATargetBelowThe32BitRangeWithAMessage) {
  form->NEW_POS = 77;
  form->Text4->setText(QStringLiteral("-3000000000"));
  port->takeSent();
  form->Command1->click();
  EXPECT_TRUE(sent().isEmpty());
  EXPECT_EQ(form->NEW_POS, 77);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("-3000000000")));
  EXPECT_EQ(caption("Text4"), QStringLiteral("-3000000000"));
}

// ---------------------------------------------------------------------------
// Speed

TEST_F(DosalixStation, SpeedEntrySendsOnEveryChange) {
  port->takeSent();
  form->Text1->clear();
  for (const char *t : {"1", "15", "150"})
    form->Text1->setText(QLatin1String(t));
  EXPECT_EQ(sent(),
            (QStringList{QStringLiteral("01 05 04 00 00 00 00 00 0A"),
                         QStringLiteral("01 05 04 00 00 00 00 01 0B"),
                         QStringLiteral("01 05 04 00 00 00 00 0F 19"),
                         QStringLiteral("01 05 04 00 00 00 00 96 A0")}));
  EXPECT_EQ(form->Speed, 150);
  EXPECT_EQ(caption("Label11"), QStringLiteral("150"));
}

TEST_F(DosalixStation, ScrollBarAt2000) {
  port->takeSent();
  form->VScroll1->setValue(2000);
  EXPECT_EQ(sent(), QStringList{SetSpeed2000});
  EXPECT_EQ(form->Speed, 2000);
  EXPECT_EQ(caption("Label11"), QStringLiteral("2000"));
  EXPECT_EQ(caption("Label12"), QStringLiteral("14.2"));
  EXPECT_EQ(caption("Label20"), QStringLiteral("118.2"));
  EXPECT_EQ(caption("Text1"), QStringLiteral("200")); // not coupled
}

TEST_F(DosalixStation, ScrollBarDragSendsOnceWhenItEndsAndAnArrowClickOnce) {
  port->takeSent();
  int moves = 0;
  // The thumb from 200 down to the end of the bar, through many values.
  testsupport::dragThumb(form->VScroll1, form->VScroll1->height(), 40, [&] {
    ++moves;
    EXPECT_TRUE(port->sent().isEmpty()) << "a frame during the drag";
    EXPECT_EQ(form->Speed, 200);
  });
  ASSERT_EQ(moves, 40);
  EXPECT_EQ(form->VScroll1->value(), 2000);
  EXPECT_EQ(sent(), QStringList{SetSpeed2000});
  EXPECT_EQ(form->Speed, 2000);
  EXPECT_EQ(caption("Label11"), QStringLiteral("2000"));

  // An arrow click and a key: one frame each, at once.
  form->VScroll1->setValue(1000);
  port->takeSent();
  testsupport::clickAddArrow(form->VScroll1);
  EXPECT_EQ(form->Speed, 1001);
  EXPECT_EQ(sent(), QStringList{QStringLiteral("01 05 04 00 00 00 03 E9 F6")});
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(form->VScroll1, &down);
  EXPECT_EQ(form->Speed, 1002);
  EXPECT_EQ(sent(), QStringList{QStringLiteral("01 05 04 00 00 00 03 EA F7")});
}

TEST_F(DosalixStation, SpeedBeyond16BitsIsNotSent) {
  port->takeSent();
  form->Text1->setText(QStringLiteral("40000"));
  EXPECT_TRUE(sent().isEmpty());
  EXPECT_EQ(form->Speed, 200);
  EXPECT_EQ(caption("Label11"), QStringLiteral("200"));
  EXPECT_EQ(caption("Text1"), QStringLiteral("40000"));
  EXPECT_TRUE(
      form->statusBar()->currentMessage().contains(QStringLiteral("40000")));
  // "Spritzen/Entladen" keeps the speed the module has.
  form->drivein->click();
  EXPECT_EQ(form->Speed, 200);
  EXPECT_EQ(sent(), QStringList{MoveToStroke});
}

// ---------------------------------------------------------------------------
// Fill, empty, stop, poll

TEST_F(DosalixStation, FillEmptyAndStop) {
  port->feed(reply(6, 1234));
  port->takeSent();
  form->drveout->click();
  EXPECT_EQ(sent(), QStringList{MoveTo0});

  form->VScroll1->setValue(500); // the module now runs at 500
  port->takeSent();
  form->drivein->click();
  EXPECT_EQ(sent(), QStringList{MoveToStroke});
  EXPECT_EQ(form->Speed, 200); // taken from Text1 again, nothing sent
  EXPECT_EQ(form->PosStart, 1234);
  EXPECT_TRUE(form->Timer2.isActive());

  port->feed(reply(6, 5000));
  clock.advanceMs(700);
  form->LabelZeit->setText(QStringLiteral("0.7"));
  form->StopBtn->click();
  EXPECT_EQ(sent(), QStringList{MotorStop});
  EXPECT_EQ(form->PosStop, 5000);
  EXPECT_EQ(caption("LabelZeit"), QStringLiteral("0"));
  EXPECT_DOUBLE_EQ(form->StartSek, 930.95);
}

TEST_F(DosalixStation, PositionPollStopsThePositionLogTickAtTheStroke) {
  form->drivein->click();
  struct Case {
    std::int32_t polled;
    bool tickStillRuns;
  };
  for (const Case c : {Case{229999, true}, Case{230000, false}}) {
    form->Timer1_Timer();
    port->feed(reply(6, c.polled)); // the poll's answer, shown after the tick
    port->takeSent();
    form->Timer1_Timer();
    EXPECT_EQ(sent(), QStringList{GetPosition});
    EXPECT_EQ(form->Timer2.isActive(), c.tickStillRuns) << c.polled;
  }
}

TEST_F(DosalixStation, OnlyThePositionPollsAnswerEndsThePositionLogTick) {
  // A module echoes a move's target: "Spritzen/Entladen" shows 230000 in
  // Label1 long before the plunger gets there.
  form->Timer1_Timer();
  port->feed(reply(6, 0));
  form->drivein->click();
  port->feed(reply(4, 230000));
  ASSERT_EQ(caption("Label1"), QStringLiteral("230000"));
  form->Timer1_Timer();
  EXPECT_TRUE(form->Timer2.isActive());
  // Nor does a speed setting's echo, nor a refused poll.
  form->VScroll1->setValue(2000);
  port->feed(reply(5, 230000));
  form->Timer1_Timer();
  port->feed(reply(6, 230000, 3));
  form->Timer1_Timer();
  EXPECT_TRUE(form->Timer2.isActive());
  // The plunger on its way, then at the end of the stroke.
  port->feed(reply(6, 120000));
  form->Timer1_Timer();
  EXPECT_TRUE(form->Timer2.isActive());
  port->feed(reply(6, 230000));
  form->Timer1_Timer();
  EXPECT_FALSE(form->Timer2.isActive());
  EXPECT_EQ(caption("Label1"), QStringLiteral("230000"));
}

TEST_F(DosalixStation, TheAccelerationsAnswerIsNoPosition) {
  // Start-up asks for the acceleration; its answer names the same command.
  port->feed(reply(6, 230000));
  EXPECT_EQ(caption("Label1"), QStringLiteral("230000"));
  form->Timer2.start();
  form->Timer1_Timer();
  EXPECT_TRUE(form->Timer2.isActive());
}

TEST_F(DosalixStation, PositionPollWithoutAShownPosition) {
  // "Label1" is no number yet: the poll goes out and nothing else happens.
  form->Timer2.start();
  port->takeSent();
  form->Timer1_Timer();
  EXPECT_EQ(sent(), QStringList{GetPosition});
  EXPECT_TRUE(form->Timer2.isActive());
}

// ---------------------------------------------------------------------------
// Reply display

TEST_F(DosalixStation, ReplyChunkFillsTheStatusFieldsAndThePosition) {
  port->feed(QByteArray::fromHex("02 01 64 04 00 03 82 70 FA"));
  EXPECT_EQ(caption("Label6(1)"), QStringLiteral("2"));
  EXPECT_EQ(caption("Label6(2)"), QStringLiteral("1"));
  EXPECT_EQ(caption("Label6(3)"), QStringLiteral("100"));
  EXPECT_EQ(caption("Label6(4)"), QStringLiteral("move to position"));
  EXPECT_EQ(caption("Label6(5)"), QStringLiteral("230000"));
  EXPECT_EQ(caption("Label1"), QStringLiteral("230000"));
  EXPECT_EQ(caption("Label2"), QStringLiteral("53.7"));
  EXPECT_EQ(caption("Label18"), QStringLiteral("447"));
}

TEST_F(DosalixStation, ReplyWithAnUnknownCommandKeepsTheCommandName) {
  port->feed(reply(6, 10));
  for (int cmd : {0, 7, 200}) {
    port->feed(reply(cmd, -10, 3));
    EXPECT_EQ(caption("Label6(4)"), QStringLiteral("get axis parameter"));
    EXPECT_EQ(caption("Label6(3)"), QStringLiteral("3"));
    EXPECT_EQ(caption("Label1"), QStringLiteral("-10"));
    EXPECT_EQ(caption("Label2"), QStringLiteral("0"));
  }
}

TEST_F(DosalixStation, OneCharacterRewritesTheLabelsFromTheRecordAsItWas) {
  port->feed(QByteArray(1, '\x02'));
  EXPECT_EQ(caption("Label6(1)"), QStringLiteral("0"));
  EXPECT_EQ(caption("Label6(4)"), QStringLiteral("Label6"));
  EXPECT_EQ(caption("Label1"), QStringLiteral("0"));
  // A reply split in two reads gives two records, each from its start.
  port->feed(QByteArray::fromHex("02 01 64 06"));
  port->feed(QByteArray::fromHex("00 00 01 00 6E"));
  EXPECT_EQ(form->Antwort[1], 0x00);
  EXPECT_EQ(form->Antwort[3], 0x01);
  EXPECT_EQ(caption("Label6(4)"), QStringLiteral("get axis parameter"));
}

TEST_F(DosalixStation, GermanPositionLabels) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  start();
  port->feed(reply(6, 21415));
  EXPECT_EQ(caption("Label1"), QStringLiteral("21415"));
  EXPECT_EQ(caption("Label2"), QStringLiteral("5"));
  EXPECT_EQ(caption("Label18"), QStringLiteral("41,6"));
  // The poll's answer at the stroke ends the position log's tick here too.
  form->Timer2.start();
  form->Timer1_Timer();
  port->feed(reply(6, 230000));
  form->Timer1_Timer();
  EXPECT_FALSE(form->Timer2.isActive());
}

// ---------------------------------------------------------------------------
// Indicators and line diagnostics

TEST_F(DosalixStation, FirstRingTicksSpritzeUntenAtTheNextTimer5Tick) {
  const QColor red(255, 0, 0), green(0, 255, 0);
  form->Timer5_Timer();
  EXPECT_EQ(background(form->CheckLOW_end), red);
  EXPECT_EQ(background(form->CheckReached), red);

  // The ring path reads nothing: waiting text stays in the port.
  port->setRThreshold(0);
  port->feed(reply(6, 99));
  port->setRThreshold(1);
  port->ring();
  EXPECT_TRUE(form->IS_LOW_END);
  EXPECT_EQ(port->inBufferCount(), 9);
  EXPECT_EQ(caption("Label1"), QStringLiteral("Label1"));
  EXPECT_FALSE(form->CheckLOW_end->isChecked()); // not before the tick

  form->Timer5_Timer();
  EXPECT_TRUE(form->CheckLOW_end->isChecked());
  EXPECT_EQ(background(form->CheckLOW_end), green);
  EXPECT_FALSE(form->CheckReached->isChecked());
  EXPECT_EQ(caption("Label23"), QStringLiteral("6"));

  port->ring();
  form->Timer5_Timer();
  EXPECT_TRUE(form->CheckLOW_end->isChecked());
}

TEST_F(DosalixStation, ReachedFollowsPositionRepliesAtTheLastAbsoluteTarget) {
  form->Text4->setText(QStringLiteral("1000"));
  form->Command1->click(); // the box settled on 857
  ASSERT_EQ(form->lastTarget, 857);
  port->feed(reply(6, 500));
  EXPECT_FALSE(form->IS_Reached);
  port->feed(reply(4, 857)); // the move's echo is no position
  EXPECT_FALSE(form->IS_Reached);
  port->feed(reply(6, 857, 2)); // a refused request neither
  EXPECT_FALSE(form->IS_Reached);
  port->feed(reply(6, 857));
  EXPECT_TRUE(form->IS_Reached);
  EXPECT_TRUE(form->CheckReached->isChecked());
  EXPECT_EQ(background(form->CheckReached), QColor(0, 255, 0));

  // The ring rule: with the target reached the syringe is not at its end.
  port->ring();
  EXPECT_FALSE(form->IS_LOW_END);

  // A new move starts over; a relative one has no known target.
  form->drveout->click();
  EXPECT_FALSE(form->IS_Reached);
  port->feed(reply(6, 0));
  EXPECT_TRUE(form->IS_Reached);
  form->Blase->click();
  EXPECT_FALSE(form->lastTarget);
  port->feed(reply(6, 1090));
  EXPECT_FALSE(form->IS_Reached);
  port->ring();
  EXPECT_TRUE(form->IS_LOW_END);
}

namespace {

// How an indicator looks: the share of its face inside the bevel in the
// given colour, the dark pixels of its caption, and the brightness of its
// outer top-left and bottom-right edges.
struct IndicatorLook {
  double faceShare = 0;
  int darkPixels = 0;
  int topLeft = 0, bottomRight = 0;
};

IndicatorLook look(QCheckBox *box, QColor face) {
  const QImage img =
      box->grab().toImage().convertToFormat(QImage::Format_RGB32);
  IndicatorLook l;
  int inside = 0, coloured = 0;
  for (int y = 3; y < img.height() - 3; ++y)
    for (int x = 3; x < img.width() - 3; ++x) {
      const QColor c = img.pixelColor(x, y);
      ++inside;
      coloured += c == face;
      l.darkPixels += c.red() < 64 && c.green() < 64 && c.blue() < 64;
    }
  l.faceShare = inside ? double(coloured) / inside : 0;
  l.topLeft = qGray(img.pixel(0, 0));
  l.bottomRight = qGray(img.pixel(img.width() - 1, img.height() - 1));
  return l;
}

} // namespace

TEST_F(DosalixStation, IndicatorsAreColouredButtonsPressedWhenTicked) {
  const QColor red(255, 0, 0), green(0, 255, 0);
  // "Spritze unten" from the first ring, "Erreicht?" from a position
  // answer at the target.
  const IndicatorLook lowOff = look(form->CheckLOW_end, red);
  const IndicatorLook reachedOff = look(form->CheckReached, red);
  port->ring();
  form->drveout->click();
  form->Timer1_Timer();
  port->feed(reply(6, 0));
  form->Timer5_Timer();
  ASSERT_TRUE(form->CheckLOW_end->isChecked());
  ASSERT_TRUE(form->CheckReached->isChecked());
  const IndicatorLook lowOn = look(form->CheckLOW_end, green);
  const IndicatorLook reachedOn = look(form->CheckReached, green);

  for (const IndicatorLook &l : {lowOff, reachedOff, lowOn, reachedOn}) {
    // The whole face carries the colour, the caption stays black.
    EXPECT_GT(l.faceShare, 0.7);
    EXPECT_GT(l.darkPixels, 20);
  }
  // Raised while unticked, pressed in while ticked.
  for (const IndicatorLook &l : {lowOff, reachedOff})
    EXPECT_GT(l.topLeft, l.bottomRight + 100);
  for (const IndicatorLook &l : {lowOn, reachedOn})
    EXPECT_LT(l.topLeft + 100, l.bottomRight);
  for (QCheckBox *c : {form->CheckReached, form->CheckLOW_end})
    EXPECT_FALSE(c->isEnabled()); // still the station's alone
}

TEST_F(DosalixStation, LineDiagnostics) {
  // A real port watches its modem lines only when asked to.
  EXPECT_TRUE(port->modemLineEvents());
  form->Check3->click();
  EXPECT_TRUE(port->rtsEnable());
  form->Timer5_Timer();
  EXPECT_TRUE(form->Check2->isChecked());
  form->Check3->click();
  form->Timer5_Timer();
  EXPECT_FALSE(form->Check2->isChecked());

  port->setCts(true);
  form->Timer5_Timer();
  EXPECT_TRUE(form->Check1->isChecked());
  EXPECT_EQ(caption("Label23"), QStringLiteral("3"));
  // Every event other than the ring shows the record (all zeros here).
  EXPECT_EQ(caption("Label1"), QStringLiteral("0"));

  port->raiseEvent(serial::comEventFrame);
  form->Timer5_Timer();
  EXPECT_EQ(caption("Label23"), QStringLiteral("1004"));

  form->Check4->click();
  EXPECT_EQ(port->handshaking(), serial::comRTS);
  form->Check4->click(); // unticked: still RTS/CTS
  EXPECT_EQ(port->handshaking(), serial::comRTS);
}

// ---------------------------------------------------------------------------
// Bubble dosing

TEST_F(DosalixStation, BubbleDosingWorkedExample) {
  port->takeSent();
  QList<int> sentAtWait;
  sleeper.onSleep = [&](std::int32_t) {
    sentAtWait << static_cast<int>(port->sent().size() / 9);
    clock.advanceMs(sleeper.waits.last());
  };
  form->TimerStopUhr.stop();
  form->Blase->click();
  EXPECT_EQ(
      sent(),
      (QStringList{SetSpeed200, QStringLiteral("01 04 01 00 00 00 04 05 0F"),
                   SetSpeed2000, QStringLiteral("01 04 01 00 00 00 00 3D 43"),
                   SetSpeed200}));
  EXPECT_EQ(sleeper.waits, (QList<std::int32_t>{159, 1}));
  EXPECT_EQ(sentAtWait, (QList<int>{2, 4}));
  EXPECT_EQ(form->BlasenVolumen, 2);
  EXPECT_DOUBLE_EQ(form->SumVol, 2);
  EXPECT_EQ(caption("Label19"), QStringLiteral("2"));
  EXPECT_TRUE(form->TimerStopUhr.isActive());
  EXPECT_DOUBLE_EQ(form->StartSek, 930.25);

  form->Blase->click();
  EXPECT_EQ(caption("Label19"), QStringLiteral("4"));
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DosalixStation, NoBubbleWithoutSpeedOrVolume) {
  struct Case {
    int speed;
    const char *volume;
  };
  for (const Case c : {Case{0, "2"}, Case{200, "0"}, Case{200, "-2"},
                       Case{200, ""}, Case{200, "40000"}}) {
    form->VScroll1->setValue(c.speed);
    form->Text2->setText(QLatin1String(c.volume));
    port->takeSent();
    messages.clear();
    form->TimerStopUhr.stop();
    form->Blase->click();
    EXPECT_TRUE(sent().isEmpty()) << c.volume;
    EXPECT_TRUE(sleeper.waits.isEmpty());
    EXPECT_DOUBLE_EQ(form->SumVol, 0);
    EXPECT_EQ(form->BlasenVolumen, 0);
    EXPECT_FALSE(form->TimerStopUhr.isActive());
    EXPECT_EQ(caption("Label19"), QStringLiteral("Label19"));
    EXPECT_EQ(messages.size(), 1) << c.speed << " " << c.volume;
  }
}

// ---------------------------------------------------------------------------
// Stopwatch

TEST_F(DosalixStation, StopwatchCountsOnAcrossAFullHour) {
  clock.setTime(QTime(10, 59, 58));
  form->CommandReset->click();
  clock.setTime(QTime(11, 0, 3));
  form->TimerStopUhr_Timer();
  EXPECT_EQ(caption("LabelZeit"), QStringLiteral("5"));
  clock.advanceMs(3600 * 1000 + 1234);
  form->TimerStopUhr_Timer();
  EXPECT_EQ(caption("LabelZeit"), QStringLiteral("3606.23"));
}

TEST_F(DosalixStation, StartStopHoldsTheShownTimeAndRestartsFromZero) {
  clock.advanceMs(2500);
  form->TimerStopUhr_Timer();
  ASSERT_EQ(caption("LabelZeit"), QStringLiteral("2.5"));
  form->CommandStartStop->click();
  EXPECT_FALSE(form->TimerStopUhr.isActive());
  clock.advanceMs(1000);
  EXPECT_EQ(caption("LabelZeit"), QStringLiteral("2.5"));
  form->CommandStartStop->click();
  EXPECT_TRUE(form->TimerStopUhr.isActive());
  EXPECT_EQ(caption("LabelZeit"), QStringLiteral("0"));
  clock.advanceMs(40);
  form->TimerStopUhr_Timer();
  EXPECT_EQ(caption("LabelZeit"), QStringLiteral("0.04"));
}

TEST_F(DosalixStation, ObenStopsTheStopwatchAndCommand5ShowsTheRawReading) {
  clock.advanceMs(1500);
  form->Command2->click();
  EXPECT_FALSE(form->TimerStopUhr.isActive());
  EXPECT_DOUBLE_EQ(form->StopSek, 931.75);
  form->Command5->click();
  EXPECT_EQ(caption("LabelZeit"), QStringLiteral("931.75"));
}

// ---------------------------------------------------------------------------
// Logs

class DosalixLogs : public DosalixStation {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    oldCwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    DosalixStation::SetUp();
  }
  void TearDown() override {
    DosalixStation::TearDown();
    QDir::setCurrent(oldCwd);
  }
  QTemporaryDir dir;
  QString oldCwd;
};

TEST_F(DosalixLogs, PositionLogHeadAndTicks) {
  savePath = dir.filePath(QStringLiteral("lauf.csv"));
  form->mnuPositionsLogOeffnen->trigger();
  EXPECT_EQ(filters, QStringList{QStringLiteral("Messdateien (*.csv)")});
  EXPECT_TRUE(form->positionLogOpen());
  EXPECT_TRUE(form->mnuPositionsLogSchliessen->isEnabled());
  EXPECT_TRUE(form->lblLogStatus->text().contains(QStringLiteral("lauf.csv")));

  form->Timer2_Timer(); // before any reply: the caption as it stands
  port->feed(reply(6, 1234));
  clock.advanceMs(500);
  form->Timer2_Timer();
  // Written at once: readable while the log is still open.
  EXPECT_EQ(readFile(savePath), QByteArray("\r\n05:03:26\r\nzeit;Position;Speed"
                                           "\r\n10:15:30;Label1;200\r\n"
                                           "10:15:30;1234;200\r\n"));
  form->mnuPositionsLogSchliessen->trigger();
  EXPECT_FALSE(form->positionLogOpen());
  form->Timer2_Timer(); // no log: nothing, no complaint
  EXPECT_EQ(readFile(savePath).count('\n'), 5);
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DosalixLogs, PositionLogWritesWhatThePollReported) {
  savePath = dir.filePath(QStringLiteral("hub.csv"));
  form->mnuPositionsLogOeffnen->trigger();
  form->Timer1_Timer();
  port->feed(reply(6, 0));
  form->drivein->click();
  port->feed(reply(4, 230000)); // the move's answer: its target
  form->Timer2_Timer();
  form->VScroll1->setValue(2000);
  port->feed(reply(5, 2000)); // the speed's answer
  form->Timer2_Timer();
  form->Timer1_Timer();
  port->feed(reply(6, 15000));
  form->Timer2_Timer();
  EXPECT_EQ(caption("Label1"), QStringLiteral("15000"));
  const QList<QByteArray> lines = readFile(savePath).split('\n');
  ASSERT_EQ(lines.size(), 7);
  EXPECT_EQ(lines[3], QByteArray("10:15:30;0;200\r"));
  EXPECT_EQ(lines[4], QByteArray("10:15:30;0;200\r"));
  EXPECT_EQ(lines[5], QByteArray("10:15:30;15000;200\r"));
}

TEST_F(DosalixLogs, PositionLogCancelledOrNotCreatable) {
  savePath.clear();
  form->PositionsLogOeffnen();
  EXPECT_FALSE(form->positionLogOpen());
  EXPECT_TRUE(messages.isEmpty());

  savePath = dir.filePath(QStringLiteral("no/such/dir/lauf.csv"));
  form->PositionsLogOeffnen();
  EXPECT_FALSE(form->positionLogOpen());
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("lauf.csv")));
}

TEST_F(DosalixLogs, BubbleLogLinesAtObenAndStop) {
  const QString path = dir.filePath(QStringLiteral("Spritze.txt"));
  form->mnuBlasenLogOeffnen->trigger();
  EXPECT_TRUE(form->LogOffen);
  EXPECT_TRUE(questions.isEmpty());
  form->TextTyp->setText(QStringLiteral("N2 Öl"));

  port->feed(reply(6, 1000));
  form->StopBtn->click(); // PosStop 1000, before any "Oben"
  form->drivein->click(); // PosStart 1000
  form->Blase->click();
  clock.advanceMs(1500);
  form->Command2->click();
  clock.advanceMs(2000);
  port->feed(reply(6, 3029));
  form->StopBtn->click();

  const QByteArray expected =
      QByteArray("10:15:30; 0 ;-930.25 ;N2 \xd6l; 200 ; 1000 \r\n") +
      "10:15:31; 2 ; 1.5 ;N2 \xd6l; 200 ; 0 \r\n" +
      "10:15:33; 2 ;-2 ;N2 \xd6l; 200 ; 2029 \r\n";
  EXPECT_EQ(readFile(path), expected);

  form->mnuBlasenLogSchliessen->trigger();
  EXPECT_FALSE(form->LogOffen);
  form->Command2->click();
  EXPECT_EQ(readFile(path), expected);
}

TEST_F(DosalixLogs, BubbleLogUnderGermanSettings) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  start();
  form->BlasenLogOeffnen();
  form->Blase->click();
  clock.advanceMs(1250);
  form->Command2->click();
  EXPECT_EQ(readFile(dir.filePath(QStringLiteral("Spritze.txt"))),
            QByteArray("10:15:31; 2 ; 1,25 ;; 200 ; 0 \r\n"));
}

TEST_F(DosalixLogs, AnExistingBubbleLogIsReplacedOnlyWhenConfirmed) {
  const QString path = dir.filePath(QStringLiteral("Spritze.txt"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("earlier run\r\n");
  }
  answerYes = false;
  form->BlasenLogOeffnen();
  EXPECT_EQ(questions.size(), 1);
  EXPECT_FALSE(form->LogOffen);
  EXPECT_EQ(readFile(path), QByteArray("earlier run\r\n"));

  answerYes = true;
  form->BlasenLogOeffnen();
  EXPECT_TRUE(form->LogOffen);
  EXPECT_TRUE(readFile(path).isEmpty());
}

// Whatever stands under a log's name: nothing, and the log is made; a file
// or a link, and the question comes first (a link is then replaced by a
// new file, never followed); a FIFO, a device or a folder is refused at
// once with a message, without a question.
class DosalixLogTargets : public DosalixLogs {
protected:
  enum class Log { Position, Bubble };
  struct Result {
    bool open = false;
    QStringList questions, messages;
    qint64 ms = 0;
  };
  // Opens the log whose name is path (the bubble log's is always
  // Spritze.txt in the current folder).
  Result open(Log log, const QString &path, bool yes) {
    questions.clear();
    messages.clear();
    answerYes = yes;
    savePath = path;
    QElapsedTimer t;
    t.start();
    if (log == Log::Position)
      form->PositionsLogOeffnen();
    else
      form->BlasenLogOeffnen();
    Result r;
    r.ms = t.elapsed();
    r.open = log == Log::Position ? form->positionLogOpen() : form->LogOffen;
    r.questions = questions;
    r.messages = messages;
    form->PositionsLogSchliessen();
    form->BlasenLogSchliessen();
    return r;
  }
  // Each case in a folder of its own, as the current folder.
  void check(Log log, Under under, bool yes) {
    SCOPED_TRACE(
        std::string(log == Log::Position ? "position log, " : "bubble log, ") +
        writecases::name(under) + (yes ? ", yes" : ", no"));
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    const QString path = log == Log::Bubble
                             ? folder.filePath(QStringLiteral("Spritze.txt"))
                         : under == Under::Device && !writecases::isRoot()
                             ? QStringLiteral("/dev/null")
                             : folder.filePath(QStringLiteral("lauf.csv"));
    if (path != QStringLiteral("/dev/null")) {
      ASSERT_TRUE(writecases::make(under, path, outside));
    }
    const mode_t before = writecases::typeOf(path);
    const Result r = open(log, path, yes);
    EXPECT_LT(r.ms, 1000);
    const QString kind = under == Under::Fifo     ? QStringLiteral("FIFO")
                         : under == Under::Device ? QStringLiteral("Gerät")
                                                  : QStringLiteral("Ordner");
    switch (under) {
    case Under::Nothing:
      EXPECT_TRUE(r.open);
      EXPECT_TRUE(r.questions.isEmpty());
      break;
    case Under::File:
    case Under::LinkToFile:
    case Under::DanglingLink:
      ASSERT_EQ(r.questions.size(), 1);
      EXPECT_TRUE(r.questions[0].contains(QStringLiteral("gibt es schon")));
      EXPECT_EQ(r.questions[0].contains(QStringLiteral("symbolischen Link")),
                under != Under::File)
          << r.questions[0].toStdString();
      EXPECT_EQ(r.open, yes);
      if (!yes) {
        EXPECT_EQ(writecases::typeOf(path), before);
        if (under == Under::File) {
          EXPECT_EQ(readFile(path), QByteArray("earlier run\r\n"));
        }
      }
      break;
    case Under::Fifo:
    case Under::Device:
    case Under::Folder:
      EXPECT_FALSE(r.open);
      EXPECT_TRUE(r.questions.isEmpty());
      ASSERT_EQ(r.messages.size(), 1);
      EXPECT_TRUE(r.messages[0].contains(QStringLiteral("nicht anlegen")));
      EXPECT_TRUE(r.messages[0].contains(kind)) << r.messages[0].toStdString();
      EXPECT_EQ(writecases::typeOf(path), before);
      break;
    }
    if (r.open) {
      // A plain file of the log's own, with its head and nothing else.
      EXPECT_EQ(writecases::typeOf(path), mode_t(S_IFREG));
      EXPECT_EQ(readFile(path),
                log == Log::Position
                    ? QByteArray("\r\n05:03:26\r\nzeit;Position;Speed\r\n")
                    : QByteArray());
    }
    EXPECT_TRUE(r.messages.isEmpty() || !r.open);
    EXPECT_TRUE(outside.untouched());
    QDir::setCurrent(dir.path());
  }
  writecases::Outside outside;
};

TEST_F(DosalixLogTargets, EachLogAsksForFilesAndLinksAndRefusesTheRest) {
  for (Log log : {Log::Position, Log::Bubble})
    for (Under under : {Under::Nothing, Under::File, Under::LinkToFile,
                        Under::DanglingLink, Under::Fifo, Under::Folder})
      for (bool yes : {true, false})
        check(log, under, yes);
  // A device: the position log goes to the name chosen, /dev/null for a
  // normal user.
  check(Log::Position, Under::Device, true);
}

// Only root can make a device node where the bubble log's name is; the
// position log's case above covers a normal user.
TEST_F(DosalixLogTargets, BubbleLogRefusesADeviceAsRoot) {
  NEEDS_ROOT("a device node can only be made by root");
  check(Log::Bubble, Under::Device, true);
}

// ---------------------------------------------------------------------------
// End, close box, key, missing port

TEST_F(DosalixLogs, EndStopsTheMotorAndClosesBothLogs) {
  savePath = dir.filePath(QStringLiteral("lauf.csv"));
  form->PositionsLogOeffnen();
  form->BlasenLogOeffnen();
  int ended = 0;
  QObject::connect(form.get(), &Form1::ended, [&] { ++ended; });
  port->takeSent();
  form->Ende->click();
  EXPECT_EQ(sent(), QStringList{MotorStop});
  EXPECT_FALSE(form->positionLogOpen());
  EXPECT_FALSE(form->LogOffen);
  EXPECT_TRUE(form->hasEnded());
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(form->Timer1.isActive());
  EXPECT_FALSE(form->Timer5.isActive());
  // Nothing after the end.
  port->feed(reply(6, 42));
  EXPECT_EQ(caption("Label1"), QStringLiteral("Label1"));
}

TEST_F(DosalixLogs, CloseBoxEndsLikeEnd) {
  form->BlasenLogOeffnen();
  form->show();
  port->takeSent();
  EXPECT_TRUE(form->close());
  EXPECT_EQ(sent(), QStringList{MotorStop});
  EXPECT_FALSE(form->LogOffen);
  EXPECT_TRUE(form->hasEnded());
}

TEST_F(DosalixStation, NumberSignOnTheWindowSaysHallo) {
  form->Form_KeyPress('a');
  EXPECT_TRUE(messages.isEmpty());
  QKeyEvent hash(QEvent::KeyPress, Qt::Key_NumberSign, Qt::NoModifier,
                 QStringLiteral("#"));
  QCoreApplication::sendEvent(form.get(), &hash);
  EXPECT_EQ(messages, QStringList{QStringLiteral("Hallo")});
  // Typed into a text box, it is just a character.
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_NumberSign, Qt::NoModifier,
                  QStringLiteral("#"));
  QCoreApplication::sendEvent(form->TextTyp, &typed);
  EXPECT_EQ(messages.size(), 1);
  EXPECT_EQ(caption("TextTyp"), QStringLiteral("#"));
  EXPECT_EQ(sent().size(), 2); // start-up only
}

TEST_F(DosalixStation, MissingPortLeavesAUsableWindowThatSaysSo) {
  ports.setMissing({1});
  start();
  EXPECT_FALSE(port->portOpen());
  EXPECT_EQ(form->lblPortStatus->text(),
            QStringLiteral("COM1 (Spritzenpumpe) nicht verfügbar"));
  EXPECT_EQ(form->lblPortStatus->toolTip(),
            QStringLiteral("COM1 (Spritzenpumpe) nicht verfügbar: memory:COM1 "
                           "\u2013 Gerät nicht vorhanden. Adapter nicht "
                           "eingesteckt oder falsche Zuordnung: siehe "
                           "\u201ESchnittstellen\u2026\u201C."));
  EXPECT_EQ(caption("Label11"), QStringLiteral("200"));
  form->Text4->setText(QStringLiteral("1000"));
  form->Command1->click();
  form->drivein->click();
  form->Blase->click();
  form->Timer1_Timer();
  form->Timer5_Timer();
  form->StopBtn->click();
  EXPECT_TRUE(port->sent().isEmpty());
  EXPECT_FALSE(form->lastTarget); // nothing was sent, so no target
  EXPECT_EQ(form->lblPortStatus->text(),
            QStringLiteral("COM1 (Spritzenpumpe) nicht verfügbar"));
}

TEST_F(DosalixStation, TooWideForTheScreenItOpensSmallerAndEndStaysReachable) {
  // The window needs about 900 pixels; the offscreen screen has 800.
  ui::fitToScreen(form.get());
  form->show();
  const QSize room = ui::roomOnScreen(form.get());
  EXPECT_LE(form->width(), room.width());
  auto *area =
      form->findChild<QScrollArea *>(QStringLiteral("scrollingClient"));
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
  area->ensureWidgetVisible(form->Ende);
  EXPECT_EQ(form->Ende->visibleRegion().boundingRect().size(),
            form->Ende->size());
}

TEST_F(DosalixStation, ALinkOpenedFromSchnittstellenGetsTheStartUpFrames) {
  ports.setMissing({1});
  start();
  form->askPortAssignment = [this](const QList<serial::CommPort *> &links,
                                   QWidget *) {
    EXPECT_EQ(links, QList<serial::CommPort *>{port});
    port->setAvailabilityCheck({});
    port->setPortOpen(true);
    return std::optional(serial::AssignResult{true, QString(), {port}});
  };
  form->mnuSchnittstellen->trigger();
  // The speed shown (200), then the acceleration is asked for.
  EXPECT_EQ(frames(port->takeSent()),
            (QStringList{QStringLiteral("01 05 04 00 00 00 00 C8 D2"),
                         QStringLiteral("01 06 05 00 00 00 00 00 0C")}));
  EXPECT_TRUE(form->lblPortStatus->text().isEmpty());
}

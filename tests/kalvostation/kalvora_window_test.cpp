#include "common/screenfit.h"
#include "kalvostation/Kalvora.h"
#include "kalvostation/alarms/alarmwidgets.h"
#include "logcapture.h"
#include "serial/memorycommport.h"
#include "serial/portassign.h"
#include "serial/portdialog.h"
#include "serial/portmap.h"
#include "tests/support/diskfaults.h"
#include "tests/support/pseudoline.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using serial::MemoryCommPort;
using serial::MemoryPortFactory;

namespace {

class Station : public ::testing::Test {
protected:
  void start(QSet<int> missing = {}) {
    window.reset();
    ports.setMissing(std::move(missing));
    window = std::make_unique<Kalvora>(ports, clock);
    window->lineObserver = [this](Kalvora::Link link, const QString &line) {
      lines.append({link, line});
    };
  }
  MemoryCommPort *port(int n) { return ports.port(n); }
  template <typename T> T *find(const char *name) {
    return window->findChild<T *>(QString::fromLatin1(name));
  }

  MemoryPortFactory ports;
  lab::ManualClock clock{QDateTime(QDate(2026, 5, 4), QTime(13, 45, 7))};
  std::unique_ptr<Kalvora> window;
  QList<std::pair<Kalvora::Link, QString>> lines;
};

QColor background(QLabel *l) { return l->palette().color(QPalette::Window); }
QColor foreground(QLabel *l) {
  return l->palette().color(QPalette::WindowText);
}

} // namespace

TEST_F(Station, StartUpOpensTheLinksInOrderAndGreetsThePump) {
  start();
  ASSERT_EQ(ports.openAttempts().size(), 5);
  const std::pair<int, const char *> expected[] = {{8, "19200,n,8,1"},
                                                   {7, "19200,n,8,1"},
                                                   {1, "9600,n,8,1"},
                                                   {4, "38400,n,8,1"},
                                                   {3, "9600,n,8,1"}};
  for (int i = 0; i < 5; ++i) {
    const auto &a = ports.openAttempts()[i];
    EXPECT_EQ(a.number, expected[i].first);
    EXPECT_EQ(a.settings, QString::fromLatin1(expected[i].second));
    EXPECT_EQ(a.rThreshold, 1);
    EXPECT_EQ(a.handshaking, serial::comNone);
    // The station handles no modem-line event: its real ports save the
    // watching.
    EXPECT_FALSE(port(a.number)->modemLineEvents()) << a.number;
  }
  EXPECT_EQ(port(3)->writes(), QList<QByteArray>{"SOR0\r"});
  for (int n : {1, 4, 7, 8})
    EXPECT_TRUE(port(n)->sent().isEmpty()) << n;
  EXPECT_EQ(window->objectName(), QStringLiteral("Kalvora"));
  EXPECT_EQ(window->windowTitle(),
            QStringLiteral("Isobuten/2-Buten Alkylierung"));
  EXPECT_EQ(find<QLabel>("Label_Graph1_TimeBegin")->text(), "13:45:07");
  EXPECT_EQ(find<QLabel>("Label_Graph2_TimeBegin")->text(), "13:45:07");
  EXPECT_EQ(find<QScrollBar>("VScroll1")->value(), 1000);
  EXPECT_EQ(find<QScrollBar>("HScroll1")->value(), 1);
  EXPECT_EQ(find<QScrollBar>("VScroll2")->value(), 100);
  EXPECT_EQ(find<QScrollBar>("HScroll2")->value(), 1);
  EXPECT_TRUE(window->mnuOpen->isEnabled());
  EXPECT_FALSE(window->mnuClose->isEnabled());
  EXPECT_TRUE(window->mnuEnd->isEnabled());
  EXPECT_EQ(window->RampenStufe, 0);
  EXPECT_FALSE(window->WaageMasse.has_value());
  EXPECT_TRUE(window->statusLine->partText(statusline::Slot::Ports).isEmpty());
  EXPECT_TRUE(window->TimerADAM.isActive());
  EXPECT_TRUE(window->TimerHNP.isActive());
  EXPECT_TRUE(window->TimerCORI.isActive());
  EXPECT_TRUE(window->TimerMassenstrom.isActive());
  EXPECT_FALSE(window->TimerRampe.isActive());
  EXPECT_FALSE(window->TimerSaveMess.isActive());
  EXPECT_TRUE(window->Timer_Picture1.isActive());
  EXPECT_EQ(window->Timer_Picture1.interval(), 100);
}

TEST_F(Station, MissingPortsDoNotStopStartUp) {
  start({8, 3, 7, 1, 4});
  EXPECT_EQ(window->statusLine->partText(statusline::Slot::Ports),
            QStringLiteral("COM8 (Druckplatine), COM7 (Waage), COM1 "
                           "(Temperaturscanner), COM4 (Durchflussmesser), "
                           "COM3 (Pumpe) nicht verfügbar"));
  EXPECT_TRUE(port(3)->sent().isEmpty()); // no "SOR0" to a closed port
  EXPECT_TRUE(window->TimerADAM.isActive());
  EXPECT_TRUE(window->Timer_Picture1.isActive());
  EXPECT_EQ(find<QLabel>("Label_Graph1_TimeBegin")->text(), "13:45:07");
}

TEST_F(Station, OneMissingPortIsNamedInTheStatusLine) {
  start({8});
  EXPECT_EQ(window->statusLine->partText(statusline::Slot::Ports),
            QStringLiteral("COM8 (Druckplatine) nicht verfügbar"));
  EXPECT_EQ(port(3)->writes(), QList<QByteArray>{"SOR0\r"});
}

TEST_F(Station, WindowHoldsEveryGroupWithItsCaption) {
  start();
  const std::pair<const char *, const char *> frames[] = {
      {"FramePumpe", "Pumpe"},
      {"Frame1", "CORI"},
      {"FrameWaage", "Waage"},
      {"FrameDruck", "Druck in bar"},
      {"FrameTemp", "Temperaturen in °C"},
      {"Frame3", "Anzeige"},
      {"Frame2", "Temperatur-Anzeige"}};
  for (const auto &[name, caption] : frames) {
    auto *g = find<QGroupBox>(name);
    ASSERT_NE(g, nullptr) << name;
    EXPECT_EQ(g->title(), QString::fromUtf8(caption)) << name;
  }
  EXPECT_EQ(find<QGroupBox>("Frame1")->parentWidget()->objectName(),
            QStringLiteral("FramePumpe"));
  EXPECT_EQ(find<QGroupBox>("FramePumpe")->geometry(),
            QRect(328, 8, 617, 145)); // 4920, 120, 9255 x 2175 twips
  EXPECT_EQ(find<QGroupBox>("FrameTemp")->geometry(),
            QRect(632, 544, 209, 281));
  const std::pair<const char *, const char *> buttons[] = {
      {"Command1", "Command"},
      {"Command2", "Rampe"},
      {"btn_Tara", "Tara"},
      {"Command3", "Grafik CLS"}};
  for (const auto &[name, caption] : buttons)
    EXPECT_EQ(find<QPushButton>(name)->text(), QString::fromUtf8(caption));
  EXPECT_EQ(find<QCheckBox>("CheckBack")->text(), QStringLiteral("Rückwärts?"));
  EXPECT_FALSE(find<QCheckBox>("waageStable")->isEnabled());
  EXPECT_EQ(find<QLabel>("LabelHNP")->text(), QStringLiteral("Ist "));
  // Both flow meter labels carry the same design caption until the first
  // answer.
  EXPECT_EQ(find<QLabel>("lbl_CORI")->text(), QStringLiteral("Label20"));
  EXPECT_EQ(find<QLabel>("Label20")->text(), QStringLiteral("Label20"));
  EXPECT_EQ(find<QLabel>("lbl_Temperatur(1)")->text(), "Temperatur 2");
  EXPECT_EQ(find<QLabel>("lbl_Temperatur(7)")->text(), "Temperatur 8");
  EXPECT_EQ(find<QLabel>("lbl_Temperatur(8)")->text(), "Temperatur 1");
  EXPECT_EQ(window->lbl_Temperatur[3], find<QLabel>("lbl_Temperatur(3)"));
  // The pressure frame's three text boxes, empty, each beside its name.
  const char *const pressureNames[] = {"Vorlage", "Reaktor", "Produkt"};
  for (int i = 0; i < 3; ++i) {
    const QByteArray name = "TextDruck(" + QByteArray::number(i) + ")";
    auto *box = find<QLineEdit>(name.constData());
    ASSERT_NE(box, nullptr) << name.constData();
    EXPECT_EQ(window->TextDruck[i], box);
    EXPECT_EQ(box->parentWidget()->objectName(), QStringLiteral("FrameDruck"));
    EXPECT_TRUE(box->text().isEmpty());
    const auto beside =
        std::find_if(box->parentWidget()->children().begin(),
                     box->parentWidget()->children().end(), [&](QObject *o) {
                       auto *l = qobject_cast<QLabel *>(o);
                       return l && l->text() == QLatin1String(pressureNames[i]);
                     });
    ASSERT_NE(beside, box->parentWidget()->children().end());
    const QRect caption = qobject_cast<QLabel *>(*beside)->geometry();
    EXPECT_LT(caption.right(), box->geometry().left());
    EXPECT_EQ(caption.center().y(), box->geometry().center().y());
    EXPECT_TRUE(box->parentWidget()->rect().contains(box->geometry()));
  }
  EXPECT_EQ(window->lbl_Temperatur[0], nullptr);
  EXPECT_EQ(window->mnuFile->title(), QStringLiteral("&Datei"));
  EXPECT_EQ(window->mnuOpen->text(), QStringLiteral("Öffnen"));
  EXPECT_EQ(window->mnuClose->text(), QStringLiteral("Schließen"));
  EXPECT_EQ(window->mnuEnd->text(), QStringLiteral("Ende"));
}

TEST_F(Station, StartUpColoursTheLegend) {
  start();
  struct Case {
    const char *name;
    QColor bg;
    QColor fg;
  };
  const QColor none;
  const Case cases[] = {
      {"Label_S_Reaktor", QColor(255, 0, 255), none},
      {"Label_Edukt", QColor(0, 0, 0), QColor(255, 255, 255)},
      {"Label_Reaktor", QColor(0, 0, 255), QColor(255, 255, 255)},
      {"Label_Produkt", QColor(255, 0, 0), none},
      {"Label_K_ein", QColor(0, 255, 255), none},
      {"Label_K_aus", QColor(0, 255, 0), none},
      {"Label_Verdampfer", QColor(255, 255, 0), none},
      {"Label_Drehzahl", QColor(0, 0, 0), QColor(255, 255, 255)},
      {"Label_Motorstrom", QColor(0, 0, 255), none},
  };
  for (const Case &c : cases) {
    QLabel *l = find<QLabel>(c.name);
    ASSERT_NE(l, nullptr) << c.name;
    EXPECT_TRUE(l->autoFillBackground()) << c.name;
    EXPECT_EQ(background(l), c.bg) << c.name;
    if (c.fg.isValid()) {
      EXPECT_EQ(foreground(l), c.fg) << c.name;
    }
  }
  EXPECT_FALSE(find<QLabel>("Label_Kupplung")->autoFillBackground());
  EXPECT_EQ(find<QLabel>("Label_K_ein")->text(), QStringLiteral("Kühlung-ein"));
}

TEST_F(Station, EndeAndTheCloseBoxEndTheStation) {
  start();
  int endedSignals = 0;
  QObject::connect(window.get(), &Kalvora::ended, [&] { ++endedSignals; });
  window->show();
  window->close(); // the frame's close box
  EXPECT_TRUE(window->hasEnded());
  EXPECT_EQ(endedSignals, 1);
  EXPECT_FALSE(window->TimerADAM.isActive());
  EXPECT_FALSE(window->Timer_Picture1.isActive());
  for (int n : {1, 3, 4, 7, 8})
    EXPECT_FALSE(port(n)->portOpen()) << n;
  // Nothing arriving later reaches a handler.
  lines.clear();
  port(1)->feed("late\r");
  EXPECT_TRUE(lines.isEmpty());
  window->mnuEnd->trigger(); // a second end does nothing more
  EXPECT_EQ(endedSignals, 1);
}

TEST_F(Station, EndeFromTheMenu) {
  start();
  int endedSignals = 0;
  QObject::connect(window.get(), &Kalvora::ended, [&] { ++endedSignals; });
  window->mnuEnd->trigger();
  EXPECT_EQ(endedSignals, 1);
  EXPECT_FALSE(window->TimerHNP.isActive());
  EXPECT_FALSE(port(3)->portOpen());
}

// ---- the receive rule ----

TEST_F(Station, LineDeliveredCharacterByCharacterIsParsedOnce) {
  start();
  port(7)->feedBytewise("+  1234.5 g  \r\n");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].first, Kalvora::Link::Waage);
  EXPECT_EQ(lines[0].second, QStringLiteral("+  1234.5 g  \r\n"));
  EXPECT_TRUE(window->RxWaage.isEmpty());
  // Every link the same way, with its own line end.
  port(1)->feedBytewise(">+0123.4\r");
  port(3)->feedBytewise("1500\r\n");
  port(4)->feedBytewise(":06800201220FA0\r\n");
  port(8)->feedBytewise("1;2;3;4;5;6\r\n");
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[1].first, Kalvora::Link::ADAM);
  EXPECT_EQ(lines[2].first, Kalvora::Link::HNP);
  EXPECT_EQ(lines[3].first, Kalvora::Link::CORI);
  EXPECT_EQ(lines[4].first, Kalvora::Link::MSC1211);
}

TEST_F(Station, CrAloneDoesNotEndACrLfLine) {
  start();
  port(3)->feed("1500\r");
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_EQ(window->RxHNP, QStringLiteral("1500\r"));
  port(3)->feed("\n");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].second, QStringLiteral("1500\r\n"));
  // On the scanner link CR alone ends the line; an LF after it does not.
  port(1)->feed(">+0020.0\r");
  ASSERT_EQ(lines.size(), 2);
  port(1)->feed("\n");
  EXPECT_EQ(lines.size(), 2);
  EXPECT_EQ(window->RxADAM, QStringLiteral("\n"));
}

TEST_F(Station, ChunkEndingInsideTheNextLineWaitsForALaterLineEnd) {
  start();
  port(3)->feed("1500\r\n23");
  EXPECT_TRUE(lines.isEmpty());
  port(3)->feed("0\r\n");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].second, QStringLiteral("1500\r\n230\r\n"));
  EXPECT_TRUE(window->RxHNP.isEmpty());

  port(1)->feed(">+0123.4\r>");
  EXPECT_EQ(lines.size(), 1);
  port(1)->feed("+0200.0\r");
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1].second, QStringLiteral(">+0123.4\r>+0200.0\r"));
}

TEST_F(Station, FlowMeterShowsItsBufferAsItGrows) {
  start();
  port(4)->feed(":0680");
  EXPECT_EQ(window->Label20->text(), QStringLiteral(":0680"));
  port(4)->feed("020122");
  EXPECT_EQ(window->Label20->text(), QStringLiteral(":0680020122"));
  port(4)->feed("0FA0\r\n");
  EXPECT_EQ(window->Label20->text(), QStringLiteral(":06800201220FA0\r\n"));
  EXPECT_EQ(lines.size(), 1);
  EXPECT_TRUE(window->RxCORI.isEmpty());
}

TEST_F(Station, PressureBoardKeepsShortLinesUntilSixFieldsCame) {
  start();
  port(8)->feed("1;2;3;4;5\r\n");
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_EQ(window->RxMSC1211, QStringLiteral("1;2;3;4;5\r\n"));
  port(8)->feed("6;7\r\n"); // the joined text now has six fields
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].second, QStringLiteral("1;2;3;4;5\r\n6;7\r\n"));
  EXPECT_TRUE(window->RxMSC1211.isEmpty());
}

TEST_F(Station, OtherEventsAreIgnored) {
  start();
  port(1)->feed(">+0001.0");
  port(1)->ring();
  port(1)->raiseEvent(serial::comEventFrame);
  EXPECT_EQ(window->RxADAM, QStringLiteral(">+0001.0"));
  EXPECT_TRUE(lines.isEmpty());
}

TEST_F(Station, GarbageWithoutLineEndsIsBoundedAndTheNextLineStillCounts) {
  start();
  const QByteArray garbage(200, 'x');
  for (int i = 0; i < 500; ++i) { // 100 000 characters, no line end
    port(7)->feed(garbage);
    port(8)->feed(garbage);
    port(1)->feed(garbage);
    ASSERT_LE(window->RxWaage.size(), links::MaxBufferChars);
    ASSERT_LE(window->RxMSC1211.size(), links::MaxBufferChars);
    ASSERT_LE(window->RxADAM.size(), links::MaxBufferChars);
  }
  EXPECT_TRUE(lines.isEmpty());
  // Framing comes back with the next line end: a line that starts after
  // the cut parses.
  port(7)->feed("\r\n");
  port(7)->feed("+   12.5 g  \r\n");
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.back().second, QStringLiteral("+   12.5 g  \r\n"));
}

TEST_F(Station, ShortBoardLinesForeverStayBounded) {
  start();
  // Lines without any ";" never join up to six fields.
  for (int i = 0; i < 2000; ++i) {
    port(8)->feed("12\r\n");
    ASSERT_LE(window->RxMSC1211.size(), links::MaxBufferChars);
  }
  EXPECT_TRUE(lines.isEmpty());
  // What is kept is still whole lines.
  EXPECT_TRUE(window->RxMSC1211.startsWith(QStringLiteral("12\r\n")));
}

TEST_F(Station, APulledCableDropsTheLineItCut) {
  start();
  port(8)->feed("0.00014;2.9"); // the cable goes in the middle of a line
  port(8)->unplug();
  EXPECT_EQ(window->statusLine->partText(statusline::Slot::Ports),
            QStringLiteral("COM8 (Druckplatine) nicht verfügbar"));
  port(8)->plugBack();
  EXPECT_TRUE(window->statusLine->partText(statusline::Slot::Ports).isEmpty());
  EXPECT_TRUE(window->RxMSC1211.isEmpty());
  port(8)->feed("0.00023;2.9459;3;4;5;6\r\n");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].second, QStringLiteral("0.00023;2.9459;3;4;5;6\r\n"));
  // The pump forgets the answers its last poll still waited for.
  window->TimerHNP_Timer();
  port(3)->feed("18");
  port(3)->unplug();
  port(3)->plugBack();
  EXPECT_EQ(window->HnpAnswersDue, 0);
  port(3)->feed("600\r\n");
  EXPECT_EQ(lines.back().second, QStringLiteral("600\r\n"));
}

TEST(LineAssembly, BoundCutsAtTheLastLineEnd) {
  QString b = QString(links::MaxBufferChars, QLatin1Char('a')) +
              QStringLiteral("\r\nxy");
  EXPECT_TRUE(links::boundBuffer(b));
  EXPECT_EQ(b, QStringLiteral("xy"));
  QString small = QStringLiteral("abc");
  EXPECT_FALSE(links::boundBuffer(small));
  EXPECT_EQ(small, QStringLiteral("abc"));
  QString noEnd(links::MaxBufferChars + 1, QLatin1Char('z'));
  EXPECT_TRUE(links::boundBuffer(noEnd));
  EXPECT_TRUE(noEnd.isEmpty());
}

// ---- port assignment, remembered view, small screens ----

// The user's settings folder in a temporary place, and no port variables.
class OwnConfig {
public:
  OwnConfig() {
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    for (const char *v : {"COM1", "COM3", "COM4", "COM7", "COM8"})
      qunsetenv(v);
    QDir().mkpath(dir.filePath(QStringLiteral("labsuite")));
  }
  ~OwnConfig() {
    qunsetenv("XDG_CONFIG_HOME");
    for (const char *v : {"COM1", "COM3", "COM4", "COM7", "COM8"})
      qunsetenv(v);
  }
  void write(const QByteArray &text) {
    QFile f(serial::portsConfigPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QByteArray read() {
    QFile f(serial::portsConfigPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QTemporaryDir dir;
};

TEST_F(Station, SchnittstellenShowsThePortsAndReopensOnlyTheChangedOnes) {
  OwnConfig config;
  config.write("# reactor station\nCOM1=/dev/ttyUSB1\n");
  qputenv("COM7", "/dev/pts/77");
  start({3}); // the pump's adapter is missing at start
  const QString byId =
      QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
  const QList<serial::SerialDevice> devices = {
      {QStringLiteral("/dev/ttyUSB0"), byId, QStringLiteral("FTDI"),
       QStringLiteral("FT232R USB UART"), QStringLiteral("A1")},
      {QStringLiteral("/dev/ttyACM0"), QString(), QStringLiteral("Arduino"),
       QStringLiteral("Uno"), QString()}};
  QStringList shown;
  bool balanceLocked = false;
  window->askPortAssignment = [&](const QList<serial::CommPort *> &links,
                                  QWidget *parent) {
    serial::PortDialog dialog(links, devices, parent);
    QTableWidget *t = dialog.tblPorts;
    for (int row = 0; row < t->rowCount(); ++row) {
      QStringList cells;
      for (int col = 0; col < 4; ++col)
        cells << t->item(row, col)->text();
      shown << cells.join(QStringLiteral(" | "));
    }
    EXPECT_EQ(dialog.tblDevices->item(1, 1)->text(), byId);
    balanceLocked = !dialog.choiceFor(7)->isEnabled();
    // The pump's adapter is the Arduino, the board's the FTDI one.
    QComboBox *board = dialog.choiceFor(8);
    board->setCurrentIndex(board->findData(byId));
    EXPECT_TRUE(board->currentText().contains(QStringLiteral("FT232R")));
    QComboBox *pump = dialog.choiceFor(3);
    pump->setCurrentIndex(pump->findData(QStringLiteral("/dev/ttyACM0")));
    return std::optional(serial::assignPorts(dialog.assignments(), links));
  };
  port(3)->setAvailabilityCheck({}); // plugged in meanwhile
  port(8)->feed("0.00014;2.9");      // half a line before the change
  window->mnuSchnittstellen->trigger();

  EXPECT_EQ(
      shown,
      (QStringList{
          QStringLiteral("COM1 \u2013 Temperaturscanner ADAM-4000 | "
                         "/dev/ttyUSB1 | ports.conf | offen"),
          QStringLiteral("COM3 \u2013 Pumpe FAULHABER | /dev/ttyS2 | "
                         "Standard | Gerät nicht vorhanden"),
          QStringLiteral("COM4 \u2013 Durchflussmesser Coriolis | "
                         "/dev/ttyS3 | Standard | offen"),
          QStringLiteral("COM7 \u2013 Waage | /dev/pts/77 | "
                         "Umgebungsvariable COM7 (hat Vorrang) | offen"),
          QStringLiteral("COM8 \u2013 Druckplatine MSC1211 | /dev/ttyS7 | "
                         "Standard | offen")}));
  EXPECT_TRUE(balanceLocked);
  EXPECT_EQ(
      config.read(),
      QByteArray("# reactor station\nCOM1=/dev/ttyUSB1\n"
                 "COM3=/dev/ttyACM0\n"
                 "COM8=/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0\n"));
  for (int n : {1, 4, 7})
    EXPECT_EQ(port(n)->openCount(), 1) << "COM" << n;
  EXPECT_EQ(port(8)->openCount(), 2);
  EXPECT_TRUE(window->RxMSC1211.isEmpty()); // a fresh line
  // The pump, open now, takes its speed from the line as at start-up.
  EXPECT_TRUE(port(3)->portOpen());
  EXPECT_EQ(port(3)->sent(), QByteArray("SOR0\r"));
  EXPECT_TRUE(window->statusLine->partText(statusline::Slot::Ports).isEmpty());
}

TEST_F(Station, CancelledSchnittstellenChangesNothing) {
  OwnConfig config;
  start({8});
  window->askPortAssignment = [](const QList<serial::CommPort *> &, QWidget *) {
    return std::optional<serial::AssignResult>();
  };
  window->mnuSchnittstellen->trigger();
  EXPECT_FALSE(QFileInfo::exists(serial::portsConfigPath()));
  EXPECT_EQ(port(8)->openCount(), 0);
  EXPECT_EQ(window->statusLine->part(statusline::Slot::Ports).details,
            QStringLiteral("COM8 (Druckplatine) nicht verfügbar: memory:COM8 "
                           "\u2013 Gerät nicht vorhanden. Adapter nicht "
                           "eingesteckt oder falsche Zuordnung: siehe "
                           "\u201ESchnittstellen\u2026\u201C."));
}

TEST_F(Station, ProzesswerteIsRememberedBetweenRuns) {
  OwnConfig config;
  const QString kept =
      config.dir.filePath(QStringLiteral("labsuite/kalvostation.conf"));
  // A window the program did not ask to remember keeps nothing.
  start();
  window->mnuProzesswerte->trigger();
  EXPECT_FALSE(QFileInfo::exists(kept));

  // A new installation starts with the test traces.
  start();
  window->rememberView();
  EXPECT_FALSE(window->mnuProzesswerte->isChecked());
  window->mnuProzesswerte->trigger();
  EXPECT_TRUE(QFileInfo::exists(kept));

  start();
  window->rememberView();
  EXPECT_TRUE(window->mnuProzesswerte->isChecked());
  window->mnuProzesswerte->trigger();

  start();
  window->rememberView();
  EXPECT_FALSE(window->mnuProzesswerte->isChecked());
}

// Alarm limits: a site's presets in station.conf, the user's own in
// kalvostation.conf, value by value; the dialog's limits are kept for the
// next run, and so is the tone switched off.
TEST_F(Station, AlarmLimitsComeFromTheSiteAndAreKeptPerUser) {
  OwnConfig config;
  const QString site =
      config.dir.filePath(QStringLiteral("labsuite/station.conf"));
  const QString kept =
      config.dir.filePath(QStringLiteral("labsuite/kalvostation.conf"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(site).absolutePath()));
  {
    QFile f(site);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[mqtt]\nenabled = nein\n\n[grenzwerte]\n"
            "T2_Reaktor.oben = 15\nT2_Reaktor.hysterese = 0.5\n"
            "Druck.unten = 2\n");
  }
  start();
  EXPECT_TRUE(window->AlarmLimits.isEmpty()); // only the program reads them
  window->rememberView();
  EXPECT_EQ(
      window->AlarmLimits.keys(),
      (QStringList{QStringLiteral("Druck"), QStringLiteral("T2_Reaktor")}));
  EXPECT_EQ(
      *alarms::limitsOf(window->AlarmLimits, QStringLiteral("T2_Reaktor")).high,
      15);
  EXPECT_FALSE(QFileInfo::exists(kept));

  // The dialog takes the pressure's limit away and sets the pump's.
  alarms::LimitTable shown;
  window->askLimits = [&](const alarms::LimitTable &now) {
    shown = now;
    alarms::LimitTable typed = now;
    typed.remove(QStringLiteral("Druck"));
    alarms::Limits pump;
    pump.high = 120;
    pump.delaySeconds = 3;
    typed.insert(QStringLiteral("Drehzahl"), pump);
    return std::optional<alarms::LimitTable>(typed);
  };
  window->mnuGrenzwerte->trigger();
  EXPECT_EQ(shown.size(), 2);
  window->mnuAlarmton->setChecked(false);

  start();
  window->rememberView();
  EXPECT_EQ(
      window->AlarmLimits.keys(),
      (QStringList{QStringLiteral("Drehzahl"), QStringLiteral("T2_Reaktor")}));
  EXPECT_EQ(alarms::limitsOf(window->AlarmLimits, QStringLiteral("Drehzahl"))
                .delaySeconds,
            3);
  EXPECT_FALSE(window->mnuAlarmton->isChecked());
  // The site's file is read, never written.
  QFile f(site);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_FALSE(f.readAll().contains("Drehzahl"));
}

// The limits dialog: a row per value, numbers in the user's form, empty
// for none; a wrong field is named and the dialog stays open.
TEST(AlarmLimitsDialog, ReadsTheRowsAndNamesAWrongField) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  alarms::Limits reactor;
  reactor.high = 15;
  reactor.hysteresis = 0.5;
  alarms::LimitsDialog dialog({{QStringLiteral("T2_Reaktor"), reactor}});
  ASSERT_EQ(dialog.fields.size(), alarms::stationValues().size());
  ASSERT_EQ(dialog.fields.size(), 14);
  EXPECT_EQ(dialog.fields[2][1]->text(), QStringLiteral("15"));
  EXPECT_EQ(dialog.fields[2][2]->text(), QStringLiteral("0,5"));
  dialog.fields[8][0]->setText(QStringLiteral("10"));  // Drehzahl unten
  dialog.fields[8][3]->setText(QStringLiteral("2,5")); // Verzögerung
  const auto typed = dialog.typed();
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->keys(), (QStringList{QStringLiteral("Drehzahl"),
                                        QStringLiteral("T2_Reaktor")}));
  EXPECT_EQ(alarms::limitsOf(*typed, QStringLiteral("Drehzahl")).delaySeconds,
            2.5);
  EXPECT_EQ(alarms::limitsOf(*typed, QStringLiteral("T2_Reaktor")), reactor);

  dialog.fields[2][0]->setText(QStringLiteral("20")); // unten über oben
  QString problem;
  EXPECT_FALSE(dialog.typed(&problem));
  EXPECT_EQ(problem,
            QStringLiteral(
                "T2_Reaktor: der untere Grenzwert liegt über dem oberen."));
  dialog.fields[2][0]->setText(QStringLiteral("zehn"));
  dialog.show();
  dialog.okButton->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.problemLabel->text(),
            QStringLiteral("T2_Reaktor, unten: \"zehn\" ist keine Zahl."));
  QLocale::setDefault(QLocale::c());
}

// A kalvostation.conf that is no file (here a FIFO without a writer) is
// passed over at once and never written: the station starts as new.
TEST_F(Station, AViewSettingsFifoHoldsNothingUp) {
  OwnConfig config;
  const QString kept =
      config.dir.filePath(QStringLiteral("labsuite/kalvostation.conf"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(kept).constData(), 0600), 0);
  start();
  QElapsedTimer t;
  t.start();
  window->rememberView();
  window->mnuProzesswerte->trigger();
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_TRUE(window->mnuProzesswerte->isChecked());
  window.reset();
  QFileInfo fifo(kept);
  EXPECT_FALSE(fifo.isFile());
  EXPECT_TRUE(fifo.exists());
}

namespace {
// The program log's warnings of the suite's own categories, named.
struct LogWarnings : testsupport::LogCapture {
  LogWarnings() : LogCapture(QStringLiteral("labsuite."), Form::WithCategory) {}
};
} // namespace

// "Ansicht \u2192 Prozesswerte" on a full disk: kalvostation.conf keeps
// every byte, and the status line and the program log say the setting was
// not saved; the line says it until a setting is saved again.
TEST_F(Station, AViewThatCannotBeSavedIsToldAndTheOldFileStays) {
  OwnConfig config;
  const QString kept =
      config.dir.filePath(QStringLiteral("labsuite/kalvostation.conf"));
  const QByteArray old = "[Messprotokoll]\nOrdner=/home/labor/Messungen\n"
                         "; von Hand\n[Ansicht]\nProzesswerte=false\n";
  {
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old);
  }
  start();
  window->rememberView();
  const QString told =
      QStringLiteral("Einstellungen nicht gespeichert: %1 (Platte voll)")
          .arg(kept);
  LogWarnings log;
  {
    const testsupport::DiskFault full(testsupport::DiskFault::FirstWrite,
                                      ENOSPC);
    window->mnuProzesswerte->trigger();
  }
  EXPECT_TRUE(window->mnuProzesswerte->isChecked());
  QFile f(kept);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), old);
  f.close();
  EXPECT_EQ(window->statusLine->partText(statusline::Slot::Settings), told);
  EXPECT_TRUE(window->statusLine->part(statusline::Slot::Settings).warning);
  // Never cut: first in the line when it fits, counted when it does not,
  // and whole in its tooltip either way.
  window->show();
  QApplication::processEvents();
  const QString line = window->statusLine->text();
  EXPECT_TRUE(line.startsWith(told) || line == statusline::warningCount(1))
      << line.toStdString();
  EXPECT_TRUE(
      window->statusLine->toolTip().split(QLatin1Char('\n')).contains(told))
      << window->statusLine->toolTip().toStdString();
  EXPECT_EQ(log.lines,
            QStringList{QStringLiteral("labsuite.settings: ") + told});

  window->mnuProzesswerte->trigger();
  window->mnuProzesswerte->trigger();
  EXPECT_TRUE(
      window->statusLine->partText(statusline::Slot::Settings).isEmpty());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(),
            QByteArray(old).replace("Prozesswerte=false", "Prozesswerte=true"));
}

TEST_F(Station, TooLargeForTheScreenItOpensSmallerAndScrolls) {
  // The offscreen screen (800 x 600) is smaller than the station's client.
  start();
  ui::fitToScreen(window.get());
  window->show();
  const QSize room = ui::roomOnScreen(window.get());
  EXPECT_LE(window->width(), room.width());
  EXPECT_LE(window->height(), room.height());
  auto *area =
      window->findChild<QScrollArea *>(QStringLiteral("scrollingClient"));
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->verticalScrollBar()->isVisible());
  // The temperatures at the bottom right can be scrolled into view.
  QLabel *last = window->lbl_Temperatur[8];
  area->ensureWidgetVisible(last);
  EXPECT_EQ(last->visibleRegion().boundingRect().size(), last->size());
}

// ---- over a real pseudo-terminal ----

TEST(StationPty, PumpReadsSorZeroOnceAtStart) {
  testsupport::PseudoLine line;
  ASSERT_TRUE(line.ok());
  qputenv("COM3", line.path().toLocal8Bit());
  for (const char *n : {"COM1", "COM4", "COM7", "COM8"})
    qputenv(n, "/nonexistent/tty");
  {
    Kalvora w(serial::SystemPortFactory::instance(),
              lab::SystemClock::instance());
    EXPECT_TRUE(w.CommHNP->portOpen());
    EXPECT_EQ(w.statusLine->partText(statusline::Slot::Ports),
              QStringLiteral("COM8 (Druckplatine), COM7 (Waage), COM1 "
                             "(Temperaturscanner), COM4 (Durchflussmesser) "
                             "nicht verfügbar"));
    // Stop the polls so only the greeting is on the line; wait long
    // enough that a second greeting would have come.
    w.TimerHNP.stop();
    line.read(64, 300, [] { QCoreApplication::processEvents(); });
  }
  for (const char *n : {"COM1", "COM3", "COM4", "COM7", "COM8"})
    qunsetenv(n);
  EXPECT_EQ(line.received(), QByteArray("SOR0\r"));
}

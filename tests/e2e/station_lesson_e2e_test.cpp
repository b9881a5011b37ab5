// A trainer's scripted lesson against the real station: labsim runs a
// script of console commands (a scanner that takes every request as an
// invalid channel, an overloaded balance, a pulled pump cable) while the
// station window polls and logs, in real time. What the window shows and
// the measurement log holds is held against labsim's log, which marks
// every fault it injected.
#include "labsimrun.h"
#include "stationonlabsim.h"

#include "common/clock.h"
#include "kalvostation/Kalvora.h"
#include "kalvostation/Protokoll.h"
#include "serial/portfactory.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Seconds of labsim's clock; the station starts within the first second.
// The feed taken off first makes every real reading of the balance some
// -100 g, far from the 0 the station shows for the overload.
constexpr const char *Lesson = "# lesson: three faults, one after the other\n"
                               "0.5 feed 1400\n"
                               "3 invalid 1 on\n"
                               "5 overload 7\n"
                               "6.5 pull 3\n"
                               "+2 plug 3\n"
                               "9.5 invalid 1 off\n"
                               "9.5 normal 7\n";

class StationLesson : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    oldCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QLocale::setDefault(QLocale::c());
  }
  void TearDown() override {
    station.reset();
    sim.reset();
    QDir::setCurrent(oldCurrent);
    QLocale::setDefault(QLocale::c());
  }

  // Runs the window until labsim has logged `note` and then `done` holds.
  bool runUntil(const QString &note, const std::function<bool()> &done,
                int ms = 8000) {
    return e2e::pumpEvents(ms, [&] {
      sim->update();
      return sim->hasNote(note) && (!done || done());
    });
  }
  bool allTemperaturesShow(const QString &text) const {
    for (int i = 1; i <= 8; ++i)
      if (station->lbl_Temperatur[i]->text() != text)
        return false;
    return true;
  }
  // Log lines of labsim's traffic on a port that contain `part`.
  int trafficWith(int port, const QString &part) const {
    QFile file(dir.path() + QStringLiteral("/labsim.log"));
    if (!file.open(QIODevice::ReadOnly))
      return 0;
    int n = 0;
    const QString prefix = QStringLiteral("] COM%1 -> ").arg(port);
    for (const QByteArray &raw : file.readAll().split('\n')) {
      const QString line = QString::fromLatin1(raw);
      n += line.contains(prefix) && line.contains(part);
    }
    return n;
  }

  // The values labsim's log gives for a port's answers, oldest first:
  // each "[value: ...]" note as its key=value pairs.
  std::vector<QMap<QString, QString>> valuesOn(int port) const {
    std::vector<QMap<QString, QString>> out;
    QFile file(dir.path() + QStringLiteral("/labsim.log"));
    if (!file.open(QIODevice::ReadOnly))
      return out;
    static const QRegularExpression value(
        QStringLiteral("\\[value: ([^\\]]*)\\]"));
    const QString prefix = QStringLiteral("] COM%1 -> ").arg(port);
    for (const QByteArray &raw : file.readAll().split('\n')) {
      const QString line = QString::fromLatin1(raw);
      if (!line.contains(prefix))
        continue;
      for (auto it = value.globalMatch(line); it.hasNext();) {
        QMap<QString, QString> fields;
        for (const QString &pair :
             it.next().captured(1).split(QLatin1Char(' '))) {
          const qsizetype eq = pair.indexOf(QLatin1Char('='));
          fields[pair.left(eq)] = pair.mid(eq + 1);
        }
        out.push_back(fields);
      }
    }
    return out;
  }

  QTemporaryDir dir;
  QString oldCurrent;
  std::unique_ptr<e2e::Labsim> sim;
  std::unique_ptr<Kalvora> station;
  QStringList messages;
};

} // namespace

TEST_F(StationLesson, EveryFaultOfAScriptedLessonShowsInTheWindowAndTheLog) {
  const QString script = dir.path() + QStringLiteral("/lesson.txt");
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Lesson);
  }
  ASSERT_NO_FATAL_FAILURE(e2e::startStationOnLabsim(
      dir.path(), 31,
      QStringList{QStringLiteral("--script"), script,
                  QStringLiteral("--state-every"), QStringLiteral("1")},
      sim, station, messages));
  ASSERT_TRUE(station->CommHNP->portOpen());
  station->Text1->setText(QStringLiteral("V300"));
  station->Command1->click();

  // A record runs through the whole lesson.
  station->mnuOpen->trigger();
  ASSERT_TRUE(station->Protokoll_);
  station->Protokoll_->TextSampleId->setText(QStringLiteral("lektion"));
  station->Protokoll_->Command1->click();
  ASSERT_TRUE(station->MessLog.isOpen()) << messages.join(' ').toStdString();

  // Before the faults: plausible temperatures, the reactor of the cold run
  // below 0 °C, far from the 2 that "?02" shows.
  bool plausible = false;
  e2e::pumpEvents(4000, [&] {
    sim->update();
    plausible = plausible || station->lbl_Temperatur[3]->text().toDouble() < 0;
    return plausible || sim->hasNote(QStringLiteral("script: invalid"));
  });
  EXPECT_TRUE(plausible) << "no temperature before the lesson began";

  // 1. Every scanner request taken as an invalid channel: "?02" + CR, whose
  // characters 2 to 8 read as the number 2 in every label.
  ASSERT_TRUE(
      runUntil(QStringLiteral("script: invalid 1 on -> COM1 every "
                              "request arrives spoilt (channel)"),
               [&] { return allTemperaturesShow(QStringLiteral("2")); }))
      << sim->logTail().toStdString();
  EXPECT_GT(trafficWith(1, QStringLiteral("\"?02\\r\" [value: answer=invalid] "
                                          "[fault: invalid kind=channel]")),
            7);

  // 2. The balance overloaded: its "H" line has no number, so the station
  // shows the mass 0 and no stability tick.
  ASSERT_TRUE(runUntil(QStringLiteral("script: overload 7 -> COM7 balance "
                                      "shows overload"),
                       [&] {
                         return station->WaageWert->text() ==
                                    QStringLiteral("0") &&
                                !station->waageStable->isChecked();
                       }))
      << sim->logTail().toStdString();
  EXPECT_GT(trafficWith(7, QStringLiteral("\"      H       \\r\\n\" "
                                          "[value: state=overload]")),
            0);

  // 3. The pump cable pulled: the station names the port and keeps the
  // last speed; plugged back, the port reopens and the pump is read again.
  ASSERT_TRUE(runUntil(QStringLiteral("COM3 cable pulled"), [&] {
    return station->statusLine->partText(statusline::Slot::Ports)
        .contains(QStringLiteral("COM3"));
  })) << sim->logTail().toStdString();
  EXPECT_FALSE(station->CommHNP->portOpen());
  const std::int16_t speedShown = station->DrehzahlIst;
  e2e::pumpEvents(800);
  EXPECT_FALSE(station->CommHNP->portOpen());
  EXPECT_EQ(station->DrehzahlIst, speedShown);
  EXPECT_NEAR(speedShown, 300, 20);
  EXPECT_TRUE(sim->hasNote(QStringLiteral("script: pull 3 -> COM3 cable out "
                                          "until plug 3")));
  ASSERT_TRUE(runUntil(
      QStringLiteral("script: plug 3 -> COM3 cable plugged in"),
      [&] {
        return station->CommHNP->portOpen() &&
               station->statusLine->partText(statusline::Slot::Ports).isEmpty();
      }))
      << sim->logTail().toStdString();

  // 4. The faults end: real values again.
  ASSERT_TRUE(runUntil(QStringLiteral("script: normal 7 -> COM7 balance shows "
                                      "the load again"),
                       [&] {
                         return !allTemperaturesShow(QStringLiteral("2")) &&
                                station->WaageWert->text() !=
                                    QStringLiteral("0") &&
                                std::abs(station->DrehzahlIst - 300) < 20;
                       }))
      << sim->logTail().toStdString();
  // The plant's state came along every second, machine-readable.
  EXPECT_TRUE(sim->hasNote(QStringLiteral("plant [state: setpoint=300 ")));

  station->mnuClose->trigger();
  EXPECT_EQ(sim->stop(), 0);
  EXPECT_FALSE(station->hasEnded());
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

  // The measurement log: the overload's 0 g among the real masses.
  QFile file(dir.path() + QStringLiteral("/lektion.csv"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines =
      QString::fromLatin1(file.readAll())
          .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)
          .mid(8);
  int zeroMass = 0, realMass = 0;
  for (const QString &line : lines) {
    const QStringList f = line.split(QLatin1Char(';'));
    ASSERT_EQ(f.size(), 6) << line.toStdString();
    if (f[1] == QStringLiteral("0"))
      ++zeroMass;
    else
      ++realMass;
  }
  EXPECT_GE(zeroMass, 4) << "the overload is not in the log";
  EXPECT_GE(realMass, 4) << lines.join('\n').toStdString();
}

// The values behind labsim's answers, as its log states them, are what the
// station shows, also when every answer comes in two to four reads.
TEST_F(StationLesson, RandomlySplitAnswersShowTheValuesLabsimLogged) {
  ASSERT_NO_FATAL_FAILURE(e2e::startStationOnLabsim(
      dir.path(), 32, QStringList{QStringLiteral("--split-random")}, sim,
      station, messages));
  station->Text1->setText(QStringLiteral("V400"));
  station->Command1->click();
  e2e::pumpEvents(5000);
  // The polls stop; the last answers come in.
  station->TimerADAM.stop();
  station->TimerHNP.stop();
  station->TimerCORI.stop();
  e2e::pumpEvents(700);
  EXPECT_EQ(sim->stop(), 0);

  // Temperatures: each label shows one of the last two values logged for
  // its channel (an answer may land under the next tick's label).
  const auto adam = valuesOn(1);
  for (int channel = 0; channel < 8; ++channel) {
    QStringList last;
    for (const auto &v : adam)
      if (v.value(QStringLiteral("channel")) == QString::number(channel))
        last << v.value(QStringLiteral("temperature"));
    ASSERT_FALSE(last.isEmpty()) << channel;
    const QString shown = station->lbl_Temperatur[channel + 1]->text();
    EXPECT_TRUE(
        last.mid(std::max<qsizetype>(0, last.size() - 2)).contains(shown))
        << "channel " << channel << " shows " << shown.toStdString()
        << ", labsim logged " << last.join(' ').toStdString();
  }
  // The pump: the last speed and current logged.
  QString speed, current;
  for (const auto &v : valuesOn(3)) {
    speed = v.value(QStringLiteral("speed"), speed);
    current = v.value(QStringLiteral("current"), current);
  }
  EXPECT_EQ(station->lbl_Drehzahl_Ist->text(), speed);
  EXPECT_EQ(station->lbl_Stromaufnahme_pumpe->text(), current);
  EXPECT_NEAR(speed.toInt(), 400, 20);
  // The balance goes on sending after the polls stopped: one of its last
  // two lines, mass and stability together.
  const auto waage = valuesOn(7);
  ASSERT_GE(waage.size(), 2u);
  bool shown = false;
  for (std::size_t i = waage.size() - 2; i < waage.size(); ++i)
    shown =
        shown ||
        (station->WaageWert->text() == waage[i].value(QStringLiteral("mass")) &&
         station->waageStable->isChecked() ==
             (waage[i].value(QStringLiteral("stable")) == QStringLiteral("1")));
  EXPECT_TRUE(shown)
      << "WaageWert " << station->WaageWert->text().toStdString()
      << ", labsim's last: "
      << waage.back().value(QStringLiteral("mass")).toStdString();
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

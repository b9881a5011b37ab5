// Logs the station writes, for the README's "Opening a log" and its tools
// (tests/docs/opening_a_log.sh): a minute of the plant on the simulated
// clock, across midnight, the ramp running and the balance's cable pulled
// for ten seconds, under a decimal comma and a decimal point, each with
// the description the station writes beside it. The folder comes from
// README_LOG_DIR.

#include "simstation.h"

#include <QDir>
#include <QFile>
#include <QLocale>

namespace {

void writeLog(const QString &folder, const QString &sampleId,
              const QLocale &locale) {
  QLocale::setDefault(locale);
  SimStation sim(7, QDateTime(QDate(2026, 6, 10), QTime(23, 59, 20)));
  ASSERT_EQ(sim.bench.loadScript("0 pull 7\n3 plug 7\n20 pull 7\n+10 plug 7\n"),
            "");
  sim.bench.runUntil(100); // the balance not heard yet: an empty mass
  Kalvora &s = *sim.station;
  s.LogFolder = folder;
  s.mnuOpen->trigger();
  ASSERT_TRUE(s.Protokoll_);
  Protokoll &r = *s.Protokoll_;
  r.TextSampleId->setText(sampleId);
  r.TextIL->setText(QStringLiteral("EMIM-Cl"));
  r.TextILMasse->setText(QStringLiteral("12,5"));
  r.TextKat->setText(QStringLiteral("AlCl3"));
  r.TextKatMasse->setText(QStringLiteral("3,1"));
  r.TextEdukt1->setText(QStringLiteral("Isobutan gekühlt"));
  r.TextEduktMasse1->setText(QStringLiteral("40"));
  r.TextEdukt2->setText(QStringLiteral("2-Buten, Säure"));
  r.TextEduktMasse2->setText(QStringLiteral("20"));
  r.TextILmol_br->setText(QStringLiteral("10:1"));
  r.TextKatVolumen->setText(QStringLiteral("15"));
  r.Command1->click();
  ASSERT_TRUE(s.TimerSaveMess.isActive());
  s.Command2->click(); // the ramp moves the pump and the mass
  sim.bench.runFor(60 * 1000);
  s.mnuClose->trigger();
  EXPECT_TRUE(sim.messages.isEmpty()) << sim.messages.join(' ').toStdString();
  EXPECT_TRUE(QFile::exists(QDir(folder).filePath(sampleId + ".csv")));
  EXPECT_TRUE(
      QFile::exists(QDir(folder).filePath(sampleId + ".csv-metadata.json")));
  QLocale::setDefault(QLocale::c());
}

} // namespace

TEST(ReadmeLogs, StationWritesALogUnderEachDecimalSeparator) {
  const QString folder = qEnvironmentVariable("README_LOG_DIR");
  ASSERT_FALSE(folder.isEmpty()) << "README_LOG_DIR names no folder";
  ASSERT_TRUE(QDir().mkpath(folder));
  writeLog(folder, QStringLiteral("Probe_7"),
           QLocale(QLocale::German, QLocale::Germany));
  writeLog(folder, QStringLiteral("Probe_8"), QLocale::c());
}

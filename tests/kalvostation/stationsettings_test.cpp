// kalvostation.conf: read and written as QSettings reads and wrote it,
// and nothing waits on or writes into what is no settings file.
#include "kalvostation/stationsettings.h"
#include "tests/support/diskfaults.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kalvostation;

namespace {
QByteArray contents(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}
} // namespace

// Files that QSettings wrote read the same, and what is written here
// QSettings reads back, other keys and groups kept.
TEST(StationSettings, ReadsAndWritesWhatQSettingsReadsAndWrote) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("kalvostation.conf"));
  {
    QSettings old(path, QSettings::IniFormat);
    old.setValue(QStringLiteral("Ansicht/Prozesswerte"), true);
    old.setValue(QStringLiteral("Andere/Name"), QStringLiteral("a b"));
    old.sync();
  }
  StationSettings s = readStationSettings(path);
  EXPECT_TRUE(s.problem.isEmpty());
  EXPECT_TRUE(s.flag(QStringLiteral("Ansicht/Prozesswerte"), false));
  EXPECT_EQ(s.value(QStringLiteral("Andere/Name")), QStringLiteral("a b"));

  const QString awkward = QStringLiteral("/media/Messungen, \"alt\"; 2\\x ");
  ASSERT_TRUE(writeStationSetting(path, QStringLiteral("Ansicht/Prozesswerte"),
                                  QStringLiteral("false")));
  ASSERT_TRUE(
      writeStationSetting(path, QStringLiteral("Protokoll/Ordner"), awkward));
  ASSERT_TRUE(
      writeStationSetting(path, QStringLiteral("Oben"), QStringLiteral("ja")));
  s = readStationSettings(path);
  EXPECT_FALSE(s.flag(QStringLiteral("Ansicht/Prozesswerte"), true));
  EXPECT_EQ(s.value(QStringLiteral("Protokoll/Ordner")), awkward);
  EXPECT_EQ(s.value(QStringLiteral("Oben")), QStringLiteral("ja"));
  QSettings back(path, QSettings::IniFormat);
  EXPECT_FALSE(back.value(QStringLiteral("Ansicht/Prozesswerte")).toBool());
  EXPECT_EQ(back.value(QStringLiteral("Andere/Name")).toString(),
            QStringLiteral("a b"));
  EXPECT_EQ(back.value(QStringLiteral("Protokoll/Ordner")).toString(), awkward);
  EXPECT_EQ(back.value(QStringLiteral("Oben")).toString(),
            QStringLiteral("ja"));

  // Written into a folder not there yet.
  const QString fresh = dir.filePath(QStringLiteral("neu/kalvostation.conf"));
  EXPECT_TRUE(readStationSettings(fresh).problem.isEmpty());
  ASSERT_TRUE(writeStationSetting(fresh, QStringLiteral("Ansicht/Prozesswerte"),
                                  QStringLiteral("true")));
  EXPECT_EQ(contents(fresh), QByteArray("[Ansicht]\nProzesswerte=true\n"));
}

// A FIFO, a device, a folder or a link to nothing under the name: refused
// at once on reading and on writing, with the name and the reason, and
// left as it is (no link target made).
TEST(StationSettings, NamesThatHoldNoSettingsFileAreLeftAlone) {
  QTemporaryDir dir;
  for (const auto &h :
       testsupport::hostileNames(dir, QStringLiteral("kalvostation.conf"))) {
    QElapsedTimer t;
    t.start();
    const StationSettings s = readStationSettings(h.path);
    QString problem;
    EXPECT_FALSE(writeStationSetting(h.path, QStringLiteral("A/b"),
                                     QStringLiteral("1"), &problem))
        << h.what;
    EXPECT_LT(t.elapsed(), 1000) << h.what;
    for (const QString &p : {s.problem, problem}) {
      EXPECT_TRUE(p.contains(h.path)) << h.what;
      EXPECT_TRUE(p.contains(h.reasonPart))
          << h.what << ": " << p.toStdString();
    }
  }
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
  EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("fifo/kalvostation.conf")))
                .isFile(),
            false);

  // A link to a settings file kept elsewhere is followed, as before.
  const QString kept = dir.filePath(QStringLiteral("kept.conf"));
  const QString link = dir.filePath(QStringLiteral("link.conf"));
  ASSERT_TRUE(
      writeStationSetting(kept, QStringLiteral("A/b"), QStringLiteral("1")));
  ASSERT_TRUE(QFile::link(kept, link));
  ASSERT_TRUE(
      writeStationSetting(link, QStringLiteral("A/b"), QStringLiteral("2")));
  EXPECT_EQ(readStationSettings(kept).value(QStringLiteral("A/b")),
            QStringLiteral("2"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// A disk that takes no more (full, or the file size limit): the setting
// is not saved, the old file stays byte for byte, and the message names
// the file and the reason in the form every program uses.
TEST(StationSettings, AFullDiskKeepsTheOldFileAndSaysSo) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("kalvostation.conf"));
  const QByteArray old = "[Messprotokoll]\n"
                         "Ordner=/home/labor/Messungen\n"
                         "; von Hand\n"
                         "[Ansicht]\n"
                         "Prozesswerte=false\n";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old);
  }
  const auto setView = [&](QString *problem) {
    return writeStationSetting(path, QStringLiteral("Ansicht/Prozesswerte"),
                               QStringLiteral("true"), problem);
  };
  QString full;
  {
    const testsupport::DiskFault fault(testsupport::DiskFault::AfterSomeBytes,
                                       ENOSPC);
    EXPECT_FALSE(setView(&full));
  }
  EXPECT_EQ(full, QStringLiteral("Einstellungen nicht gespeichert: %1 "
                                 "(Platte voll)")
                      .arg(path));
  EXPECT_EQ(contents(path), old);
  QString limited;
  {
    const testsupport::FileSizeLimit limit(50);
    ASSERT_TRUE(limit.set());
    EXPECT_FALSE(setView(&limited));
  }
  EXPECT_EQ(limited, QStringLiteral("Einstellungen nicht gespeichert: %1 "
                                    "(Datei zu groß)")
                         .arg(path));
  EXPECT_EQ(contents(path), old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("kalvostation.conf")});
  // With room again the one line changes and every other byte stays.
  ASSERT_TRUE(setView(nullptr));
  QByteArray now = old;
  EXPECT_EQ(contents(path),
            now.replace("Prozesswerte=false", "Prozesswerte=true"));
}

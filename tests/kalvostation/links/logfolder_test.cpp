// Where the measurement logs go: "Protokollordner…" chooses the folder,
// the choice is kept for the next run, the pending record shows it, and
// "Messprotokoll ansehen…" starts there. Run in a temporary working folder
// with settings of its own.
#include "stationfixture.h"

#include "kalvostation/Protokoll.h"
#include "skiprule.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using statusline::Slot;

class LogFolderTest : public StationTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    previousDir = QDir::currentPath();
    qputenv("XDG_CONFIG_HOME",
            dir.filePath(QStringLiteral("config")).toLocal8Bit());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("work")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("logs")));
    workDir = dir.filePath(QStringLiteral("work"));
    logsDir = dir.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir::setCurrent(workDir));
    StationTest::SetUp();
  }
  void TearDown() override {
    StationTest::TearDown();
    QDir::setCurrent(previousDir);
    qunsetenv("XDG_CONFIG_HOME");
  }
  // A new station, as the program starts one: with its settings kept.
  void restart() {
    station.reset();
    StationTest::SetUp();
    station->rememberView();
  }
  void chooseFolder(const QString &folder) {
    station->chooseLogFolder = [this, folder](const QString &start) {
      offeredStart = start;
      return folder;
    };
    station->mnuLogFolder->trigger();
  }
  void openAndConfirm(const QString &sampleId) {
    station->mnuOpen->trigger();
    station->Protokoll_->TextSampleId->setText(sampleId);
    station->Protokoll_->Command1->click();
  }
  QString record() const { return station->statusLine->partText(Slot::Record); }
  QStringList files(const QString &folder) const {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  }
  QString settingsFile() const {
    return dir.filePath(QStringLiteral("config/labsuite/kalvostation.conf"));
  }

  QTemporaryDir dir;
  QString previousDir, workDir, logsDir, offeredStart;
};

TEST_F(LogFolderTest, ChosenFolderTakesTheNextLogsAndIsKept) {
  station->rememberView();
  const QList<QAction *> menu = station->mnuFile->actions();
  EXPECT_EQ(station->mnuLogFolder->text(), QStringLiteral("Protokollordner…"));
  EXPECT_EQ(menu.indexOf(station->mnuLogFolder) + 1,
            menu.indexOf(station->mnuSchnittstellen));

  // Idle: nothing said. Pending: the working folder, the default.
  EXPECT_TRUE(record().isEmpty());
  station->mnuOpen->trigger();
  EXPECT_EQ(record(), QStringLiteral("Protokollordner: ") + workDir);

  // Chosen while pending: the line follows at once; the dialog started
  // where the logs went so far.
  chooseFolder(logsDir);
  EXPECT_EQ(offeredStart, workDir);
  EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
  EXPECT_EQ(record(), QStringLiteral("Protokollordner: ") + logsDir);

  station->Protokoll_->TextSampleId->setText(QStringLiteral("Lauf_1"));
  station->Protokoll_->Command1->click();
  ASSERT_TRUE(station->TimerSaveMess.isActive())
      << messages.join(' ').toStdString();
  const QString log = QDir(logsDir).filePath(QStringLiteral("Lauf_1.csv"));
  EXPECT_EQ(files(logsDir), (QStringList{QStringLiteral("Lauf_1.csv"),
                                         QStringLiteral("Lauf_1.events.csv")}));
  EXPECT_TRUE(files(workDir).isEmpty());
  EXPECT_EQ(record(), QStringLiteral("Messprotokoll %1: 8 Zeilen").arg(log));

  // "Messprotokoll ansehen…": the folder, the log being written chosen.
  QStringList viewerArgs;
  station->LogViewProgram = QStringLiteral("logview");
  station->startProgram = [&](const QString &, const QStringList &args) {
    viewerArgs = args;
    return QString();
  };
  station->mnuViewLog->trigger();
  EXPECT_EQ(viewerArgs, (QStringList{QStringLiteral("--choose"), log}));
  EXPECT_EQ(station->logViewStart().file, QStringLiteral("Lauf_1.csv"));
  station->mnuClose->trigger();
  EXPECT_EQ(station->logViewStart().folder, logsDir);
  EXPECT_EQ(station->logViewStart().file, QStringLiteral("Lauf_1.csv"));

  // The next run writes there too, and its viewer starts there.
  restart();
  EXPECT_EQ(station->LogFolder, logsDir);
  EXPECT_EQ(station->logViewStart().folder, logsDir);
  EXPECT_TRUE(station->logViewStart().file.isEmpty());
  openAndConfirm(QStringLiteral("Lauf_2"));
  EXPECT_EQ(files(logsDir), (QStringList{QStringLiteral("Lauf_1.csv"),
                                         QStringLiteral("Lauf_1.events.csv"),
                                         QStringLiteral("Lauf_2.csv"),
                                         QStringLiteral("Lauf_2.events.csv")}));
  station->mnuClose->trigger();

  // Another folder from now on; the last log lies elsewhere, so nothing is
  // preselected.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("more")));
  const QString more = dir.filePath(QStringLiteral("more"));
  chooseFolder(more);
  EXPECT_EQ(offeredStart, logsDir);
  EXPECT_EQ(station->logViewStart().folder, more);
  EXPECT_TRUE(station->logViewStart().file.isEmpty());
  // The view kept in the same file stays.
  station->mnuProzesswerte->trigger();
  QSettings kept(settingsFile(), QSettings::IniFormat);
  EXPECT_EQ(kept.value(QStringLiteral("Messprotokoll/Ordner")).toString(),
            more);
  EXPECT_TRUE(kept.value(QStringLiteral("Ansicht/Prozesswerte")).toBool());
}

TEST_F(LogFolderTest, WithoutKeptSettingsTheChoiceLastsOnlyThisRun) {
  chooseFolder(logsDir);
  openAndConfirm(QStringLiteral("kurz"));
  EXPECT_EQ(files(logsDir), (QStringList{QStringLiteral("kurz.csv"),
                                         QStringLiteral("kurz.events.csv")}));
  EXPECT_FALSE(QFileInfo::exists(settingsFile()));
  station->mnuClose->trigger();
  station.reset();
  StationTest::SetUp();
  EXPECT_TRUE(station->LogFolder.isEmpty());
  // Cancelled: nothing changes.
  chooseFolder(QString());
  EXPECT_TRUE(station->LogFolder.isEmpty());
  EXPECT_TRUE(messages.isEmpty());
}

// A folder that cannot take logs is refused when it is chosen, with the
// reason; the logs go on where they went.
TEST_F(LogFolderTest, FolderThatCannotTakeLogsIsRefusedWhenChosen) {
  station->rememberView();
  chooseFolder(logsDir);
  ASSERT_EQ(station->LogFolder, logsDir);
  {
    QFile f(dir.filePath(QStringLiteral("datei")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A folder this user may not write to. Root writes everywhere, so there
  // the folder is a read-only file system mounted for the test.
  const QString locked = dir.filePath(QStringLiteral("locked"));
  ASSERT_TRUE(QDir().mkpath(locked));
  const bool root = ::geteuid() == 0;
  if (root) {
    if (::mount("tmpfs", QFile::encodeName(locked).constData(), "tmpfs",
                MS_RDONLY, "size=64k") != 0) {
      CANNOT_RUN_HERE("running as root and cannot mount a read-only "
                      << "file system: " << std::strerror(errno));
    }
  } else {
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner |
                                                  QFileDevice::ExeOwner));
  }
  struct Case {
    QString folder;
    QString reason;
  };
  const Case cases[] = {
      {dir.filePath(QStringLiteral("fehlt")),
       QStringLiteral("existiert nicht")},
      {dir.filePath(QStringLiteral("datei")), QStringLiteral("kein Ordner")},
      {locked, QStringLiteral("keine Dateien anlegen")},
  };
  for (const Case &c : cases) {
    messages.clear();
    chooseFolder(c.folder);
    ASSERT_EQ(messages.size(), 1) << c.folder.toStdString();
    EXPECT_TRUE(messages[0].contains(c.folder)) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(c.reason)) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(logsDir)) << messages[0].toStdString();
    EXPECT_EQ(station->LogFolder, logsDir);
  }
  if (root)
    ::umount(QFile::encodeName(locked).constData());
  else
    QFile::setPermissions(locked, QFileDevice::ReadOwner |
                                      QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner);
  QSettings kept(settingsFile(), QSettings::IniFormat);
  EXPECT_EQ(kept.value(QStringLiteral("Messprotokoll/Ordner")).toString(),
            logsDir);
}

// A kept folder gone by the time a record starts: the record refuses it
// as it refuses any log it cannot create, and stays pending.
TEST_F(LogFolderTest, FolderGoneByTheRecordsStartIsRefusedByTheRecord) {
  station->rememberView();
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("usb")));
  const QString usb = dir.filePath(QStringLiteral("usb"));
  chooseFolder(usb);
  ASSERT_TRUE(QDir(usb).removeRecursively());
  restart();
  station->mnuOpen->trigger();
  EXPECT_EQ(record(), QStringLiteral("Protokollordner: ") + usb);
  station->Protokoll_->TextSampleId->setText(QStringLiteral("P7"));
  station->Protokoll_->Command1->click();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(
      messages[0].contains(QDir(usb).filePath(QStringLiteral("P7.csv"))))
      << messages[0].toStdString();
  EXPECT_FALSE(station->TimerSaveMess.isActive());
  EXPECT_TRUE(station->mnuClose->isEnabled()); // still pending
  EXPECT_TRUE(files(workDir).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(usb));
}

// ---- the status line of a narrow window ----

class NarrowStation : public LogFolderTest {
protected:
  void SetUp() override {
    ports.setMissing({8, 7, 4, 3});
    LogFolderTest::SetUp();
  }
};

TEST_F(NarrowStation, StatusLineKeepsThePortWarningAndTheLineCount) {
  const QString id =
      QStringLiteral("Probe_mit_langem_Namen_aus_der_Reihe_B_vom_Montag");
  ASSERT_TRUE(QDir(logsDir).mkpath(QStringLiteral("Reihe_B/2026")));
  chooseFolder(QDir(logsDir).filePath(QStringLiteral("Reihe_B/2026")));
  openAndConfirm(id);
  ASSERT_TRUE(station->TimerSaveMess.isActive());
  station->CheckBack->click();
  station->Command2->click(); // the ramp runs
  station->show();
  station->resize(900, 600);
  QApplication::processEvents();

  statusline::StatusLine *line = station->statusLine;
  const QString ports = station->statusLine->partText(Slot::Ports);
  EXPECT_TRUE(ports.endsWith(QStringLiteral("nicht verfügbar")));
  const QString text = line->text();
  EXPECT_TRUE(text.startsWith(ports)) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(": 8 Zeilen")))
      << text.toStdString();
  EXPECT_LE(line->fontMetrics().horizontalAdvance(text),
            line->contentsRect().width());
  const QString full = station->statusLine->partText(Slot::Record);
  EXPECT_TRUE(full.contains(id));
  EXPECT_TRUE(line->toolTip().contains(full));
  EXPECT_TRUE(
      line->toolTip().contains(station->statusLine->partText(Slot::Ramp)));

  // Wider, the whole line shows again.
  const QString whole = ports + statusline::Separator + full +
                        statusline::Separator +
                        station->statusLine->partText(Slot::Ramp);
  station->resize(line->fontMetrics().horizontalAdvance(whole) + 200, 600);
  QApplication::processEvents();
  ASSERT_GE(line->contentsRect().width(),
            line->fontMetrics().horizontalAdvance(whole));
  EXPECT_EQ(line->text(), whole);
}

// Without a stand-in the dialog runs in a chooser program of its own: the
// station goes on while it is open, and takes what it prints (a folder
// with a blank in its name here), or nothing when it prints nothing.
TEST_F(LogFolderTest, TheFolderDialogRunsInAProgramOfItsOwn) {
  const QString spaced = dir.filePath(QStringLiteral("logs 2"));
  ASSERT_TRUE(QDir().mkpath(spaced));
  const QString chooser = dir.filePath(QStringLiteral("chooser"));
  const QString argsFile = dir.filePath(QStringLiteral("args"));
  const auto writeChooser = [&](const QString &prints) {
    QFile f(chooser);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n%2\n")
                .arg(argsFile, prints)
                .toLocal8Bit());
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                     QFileDevice::ExeOwner);
  };
  const auto finished = [&] {
    QElapsedTimer t;
    t.start();
    while (!station->mnuLogFolder->isEnabled() && t.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return station->mnuLogFolder->isEnabled();
  };
  station->chooseLogFolder = nullptr;
  station->FolderChooserProgram = chooser;

  writeChooser(QStringLiteral("sleep 0.3; printf '%s\\n' '%1'").arg(spaced));
  station->mnuLogFolder->trigger();
  EXPECT_FALSE(station->mnuLogFolder->isEnabled()); // one chooser at a time
  EXPECT_TRUE(station->LogFolder.isEmpty());        // nothing waits for it
  ASSERT_TRUE(finished());
  EXPECT_EQ(station->LogFolder, spaced);
  QFile args(argsFile);
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(args.readAll(),
            "--choose-log-folder\n" + workDir.toLocal8Bit() + "\n");

  writeChooser(QString()); // cancelled
  station->mnuLogFolder->trigger();
  ASSERT_TRUE(finished());
  EXPECT_EQ(station->LogFolder, spaced);
  EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
}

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
  // The log and, beside it, its description and its events.
  EXPECT_EQ(files(logsDir),
            (QStringList{QStringLiteral("Lauf_1.csv"),
                         QStringLiteral("Lauf_1.csv-metadata.json"),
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
  EXPECT_EQ(files(logsDir),
            (QStringList{QStringLiteral("Lauf_1.csv"),
                         QStringLiteral("Lauf_1.csv-metadata.json"),
                         QStringLiteral("Lauf_1.events.csv"),
                         QStringLiteral("Lauf_2.csv"),
                         QStringLiteral("Lauf_2.csv-metadata.json"),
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
  EXPECT_EQ(files(logsDir),
            (QStringList{QStringLiteral("kurz.csv"),
                         QStringLiteral("kurz.csv-metadata.json"),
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

namespace {
// Every warning Qt or the station gives while it lives.
class Warnings {
public:
  Warnings() {
    current_ = this;
    previous_ = qInstallMessageHandler(&Warnings::handle);
  }
  ~Warnings() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  QStringList lines;

private:
  static void handle(QtMsgType type, const QMessageLogContext &,
                     const QString &text) {
    if (current_ && type >= QtWarningMsg)
      current_->lines << text;
  }
  static inline Warnings *current_ = nullptr;
  QtMessageHandler previous_ = nullptr;
};
} // namespace

// The station ends, by any way, while the folder dialog's program is
// open: that program ends with it (killed when it does not go when asked),
// nothing warns or crashes, and an answer it gives as it goes is not
// taken.
TEST_F(LogFolderTest, EndingWhileTheFolderDialogIsOpenEndsTheDialog) {
  enum class End { Ende, CloseBox, Signal, WindowGone };
  const QString pidFile = dir.filePath(QStringLiteral("chooser.pid"));
  // Answers the folder when asked to end; or does not end when asked.
  const QString answers =
      QStringLiteral("trap \"printf '%s\\n' '%1'; exit 0\" TERM").arg(logsDir);
  const QString stays = QStringLiteral("trap '' TERM");
  const struct {
    const char *name;
    QString onTerm;
    End end;
  } cases[] = {
      {"answers, Ende", answers, End::Ende},
      {"does not go when asked, close box", stays, End::CloseBox},
      {"answers, signal", answers, End::Signal},
      {"does not go when asked, window destroyed", stays, End::WindowGone},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    station->chooseLogFolder = nullptr;
    const QString chooser = dir.filePath(QStringLiteral("chooser"));
    QFile::remove(pidFile);
    QFile f(chooser);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("#!/bin/sh\n%1\necho $$ > '%2.new'\n"
                           "mv '%2.new' '%2'\n"
                           "while :; do sleep 0.05; done\n")
                .arg(c.onTerm, pidFile)
                .toLocal8Bit());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                     QFileDevice::ExeOwner);
    station->FolderChooserProgram = chooser;
    Warnings warnings;
    station->mnuLogFolder->trigger();
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(pidFile) && t.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QFile pf(pidFile);
    ASSERT_TRUE(pf.open(QIODevice::ReadOnly));
    const pid_t pid = pf.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, 0), 0);

    bool ended = false;
    QObject::connect(station.get(), &Kalvora::ended, [&] { ended = true; });
    t.restart();
    switch (c.end) {
    case End::Ende:
      station->mnuEnd->trigger();
      break;
    case End::CloseBox:
      station->close();
      break;
    case End::Signal:
      station->endBySignal();
      break;
    case End::WindowGone:
      station.reset();
      break;
    }
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(::kill(pid, 0), -1) << "the chooser " << pid << " runs on";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(ended, c.end != End::WindowGone);
    // Whatever comes later finds no handler.
    QCoreApplication::processEvents();
    if (station) {
      EXPECT_TRUE(station->LogFolder.isEmpty())
          << station->LogFolder.toStdString();
      station.reset();
    }
    EXPECT_TRUE(warnings.lines.isEmpty())
        << warnings.lines.join('\n').toStdString();
    EXPECT_FALSE(QSettings(settingsFile(), QSettings::IniFormat)
                     .contains(QStringLiteral("Messprotokoll/Ordner")))
        << "the answer was kept";
  }
}

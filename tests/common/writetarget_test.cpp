#include "common/ansifile.h"
#include "common/writetarget.h"

#include "tests/support/diskfaults.h"
#include "tests/support/skiprule.h"
#include "tests/support/writecases.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace lab;
using writecases::Under;

namespace {

const Under AllCases[] = {Under::Nothing,      Under::File, Under::LinkToFile,
                          Under::DanglingLink, Under::Fifo, Under::Device,
                          Under::Folder};

// A name in a folder of its own with the case under it. A device can be
// made only by root; for other users the name is /dev/null itself.
class Placed {
public:
  Placed(Under u, const writecases::Outside &outside) : under(u) {
    path = u == Under::Device && !writecases::isRoot()
               ? QStringLiteral("/dev/null")
               : dir.filePath(QStringLiteral("target.txt"));
    made = path == QStringLiteral("/dev/null") ||
           writecases::make(u, path, outside);
  }
  // Whatever the writer did, nothing of its own is left beside the name.
  QStringList leftBeside() const {
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                   QDir::NoDotAndDotDot);
  }
  Under under;
  QTemporaryDir dir;
  QString path;
  bool made = false;
};

} // namespace

TEST(WriteTarget, TellsWhatStandsUnderTheNameWithoutFollowingIt) {
  const writecases::Outside outside;
  struct Case {
    Under under;
    WriteTarget::Kind kind;
    const char *refusal; // part of the reason given
  };
  const Case cases[] = {
      {Under::Nothing, WriteTarget::Absent, ""},
      {Under::File, WriteTarget::Regular, ""},
      {Under::LinkToFile, WriteTarget::Link, "symbolischer Link"},
      {Under::DanglingLink, WriteTarget::Link, "new.txt"},
      {Under::Fifo, WriteTarget::NotRegular, "sondern eine FIFO"},
      {Under::Device, WriteTarget::NotRegular, "sondern ein Gerät"},
      {Under::Folder, WriteTarget::NotRegular, "sondern ein Ordner"},
  };
  for (const Case &c : cases) {
    const Placed placed(c.under, outside);
    ASSERT_TRUE(placed.made) << writecases::name(c.under);
    const WriteTarget t = checkWriteTarget(placed.path);
    EXPECT_EQ(t.kind, c.kind) << writecases::name(c.under);
    const QString why = writeTargetRefusal(t);
    EXPECT_EQ(why.isEmpty(), !*c.refusal) << why.toStdString();
    EXPECT_TRUE(why.contains(QString::fromUtf8(c.refusal)))
        << why.toStdString();
  }
  // A folder missing on the way: nothing there, the creation will say why.
  QTemporaryDir dir;
  EXPECT_EQ(checkWriteTarget(dir.filePath(QStringLiteral("no/x"))).kind,
            WriteTarget::Absent);
  // A file where a folder should be: the name cannot be looked at.
  const WriteTarget below =
      checkWriteTarget(outside.victim() + QStringLiteral("/x"));
  EXPECT_EQ(below.kind, WriteTarget::Failed);
  EXPECT_EQ(below.error, ENOTDIR);
}

// Settings and exports: a plain file or none is replaced in one step,
// anything else is refused at once and left exactly as it was.
TEST(SaveWholeFile, ReplacesOnlyRegularFilesAndNeverWaits) {
  const writecases::Outside outside;
  for (Under u : AllCases) {
    const Placed placed(u, outside);
    ASSERT_TRUE(placed.made) << writecases::name(u);
    const bool writable = u == Under::Nothing || u == Under::File;
    if (u == Under::File)
      ::chmod(QFile::encodeName(placed.path).constData(), 0640);
    const mode_t before = writecases::typeOf(placed.path);
    QString error;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(saveWholeFile(placed.path, "new\n", &error), writable)
        << writecases::name(u);
    EXPECT_LT(t.elapsed(), 1000) << writecases::name(u);
    EXPECT_EQ(error.isEmpty(), writable) << error.toStdString();
    if (writable) {
      EXPECT_EQ(writecases::contentsOf(placed.path), QByteArray("new\n"));
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(placed.path).constData(), &st), 0);
      if (u == Under::File) { // the old file's permissions kept
        EXPECT_EQ(st.st_mode & 0777, 0640u);
      }
    } else {
      EXPECT_EQ(writecases::typeOf(placed.path), before) << writecases::name(u);
    }
    if (placed.path != QStringLiteral("/dev/null")) {
      EXPECT_EQ(placed.leftBeside(), QStringList{QStringLiteral("target.txt")})
          << writecases::name(u);
    }
  }
  EXPECT_TRUE(outside.untouched());
}

TEST(SaveWholeFile, AFailedWriteLeavesTheOldFileAndNoTrace) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ports.conf"));
  ASSERT_TRUE(saveWholeFile(path, "COM1=/dev/ttyUSB0\n", nullptr));
  // No folder to put the new file in.
  QString error;
  EXPECT_FALSE(saveWholeFile(dir.filePath(QStringLiteral("no/ports.conf")), "x",
                             &error));
  EXPECT_FALSE(error.isEmpty());
  // A read-only file is not replaced, even where the folder would allow
  // it; root may write any file, as the system lets it.
  ::chmod(QFile::encodeName(path).constData(), 0444);
  EXPECT_EQ(saveWholeFile(path, "y\n", &error), writecases::isRoot());
  EXPECT_EQ(writecases::contentsOf(path),
            writecases::isRoot() ? QByteArray("y\n")
                                 : QByteArray("COM1=/dev/ttyUSB0\n"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("ports.conf")});
}

// A disk that fails at any step of the write: the old file stays byte for
// byte, nothing is left beside it, and the reason is the user's word for
// the error. A new file (CreateNew) does not appear at all.
TEST(SaveWholeFile, AFailureAtAnyStepKeepsTheOldFileAndSaysWhy) {
  using testsupport::DiskFault;
  const struct {
    DiskFault::Step step;
    int error;
    const char *reason;
  } cases[] = {
      {DiskFault::FirstWrite, ENOSPC, "Platte voll"},
      {DiskFault::AfterSomeBytes, ENOSPC, "Platte voll"},
      {DiskFault::NothingTaken, 0, "Platte voll"},
      {DiskFault::FirstWrite, EDQUOT, "Kontingent auf der Platte erschöpft"},
      {DiskFault::Sync, EIO, "Ein-/Ausgabefehler"},
      {DiskFault::Close, EIO, "Ein-/Ausgabefehler"},
  };
  const QByteArray old = "[Ansicht]\nProzesswerte=false\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(DiskFault::name(c.step));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.conf"));
    const QString fresh = dir.filePath(QStringLiteral("fresh.conf"));
    ASSERT_TRUE(saveWholeFile(path, old, nullptr));
    QString error;
    QString freshError;
    {
      const DiskFault fault(c.step, c.error);
      EXPECT_FALSE(
          saveWholeFile(path, "[Ansicht]\nProzesswerte=true\n", &error));
      EXPECT_FALSE(
          saveWholeFile(fresh, "x\n", &freshError, WholeFile::CreateNew));
    }
    EXPECT_EQ(writecases::contentsOf(path), old);
    EXPECT_EQ(error, QString::fromUtf8(c.reason)) << error.toStdString();
    EXPECT_EQ(freshError, QString::fromUtf8(c.reason));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("settings.conf")});
  }
}

// The same through the kernel: writes beyond the file size limit fail
// (EFBIG), for any user.
TEST(SaveWholeFile, AWriteBeyondTheFileSizeLimitKeepsTheOldFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Graph.ini"));
  const QByteArray old(200, 'a');
  ASSERT_TRUE(saveWholeFile(path, old, nullptr));
  QString error;
  {
    const testsupport::FileSizeLimit limit(100);
    ASSERT_TRUE(limit.set());
    EXPECT_FALSE(saveWholeFile(path, QByteArray(201, 'b'), &error));
  }
  EXPECT_EQ(error, QStringLiteral("Datei zu groß"));
  EXPECT_EQ(writecases::contentsOf(path), old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Graph.ini")});
}

// A disk that is really full (a 16 KB tmpfs): ENOSPC from the kernel, the
// old file kept. The limit test above is its twin for other users.
TEST(SaveWholeFile, AFullTmpfsKeepsTheOldFileAsRoot) {
  NEEDS_ROOT("mounts a tmpfs");
  QTemporaryDir dir;
  const testsupport::SmallTmpfs disk(dir.path());
  if (!disk.mounted())
    CANNOT_RUN_HERE("cannot mount a tmpfs: " << disk.error());
  const QString path = dir.filePath(QStringLiteral("kalvostation.conf"));
  const QByteArray old = "[Ansicht]\nProzesswerte=false\n";
  ASSERT_TRUE(saveWholeFile(path, old, nullptr));
  ASSERT_TRUE(disk.fill());
  QString message;
  EXPECT_FALSE(
      saveSettingsFile(path, "[Ansicht]\nProzesswerte=true\n", &message));
  EXPECT_EQ(message, QStringLiteral("Einstellungen nicht gespeichert: %1 "
                                    "(Platte voll)")
                         .arg(path));
  EXPECT_EQ(writecases::contentsOf(path), old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral(".filler"),
                         QStringLiteral("kalvostation.conf")}));
}

// A log the user has agreed to replace: a link under its name goes and a
// new file takes its place; what the link pointed at stays as it was.
TEST(AnsiTextFile, ReplacingPutsANewFileWhereALinkStood) {
  const writecases::Outside outside;
  for (Under u : AllCases) {
    const Placed placed(u, outside);
    ASSERT_TRUE(placed.made) << writecases::name(u);
    const bool writable =
        u != Under::Fifo && u != Under::Device && u != Under::Folder;
    const mode_t before = writecases::typeOf(placed.path);
    AnsiTextFile f;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(f.create(placed.path, AnsiTextFile::FinalLink::Replace), writable)
        << writecases::name(u);
    EXPECT_LT(t.elapsed(), 1000);
    if (!writable) {
      // A folder with the system's own reason, as the measurement log says.
      EXPECT_TRUE(f.errorString().contains(
          u == Under::Folder ? QString::fromLocal8Bit(std::strerror(EISDIR))
                             : QStringLiteral("keine gewöhnliche")))
          << f.errorString().toStdString();
      EXPECT_EQ(writecases::typeOf(placed.path), before);
      continue;
    }
    EXPECT_TRUE(f.writeLine(QStringLiteral("neu")));
    f.close();
    EXPECT_EQ(writecases::typeOf(placed.path), mode_t(S_IFREG));
    EXPECT_EQ(writecases::contentsOf(placed.path), QByteArray("neu\r\n"));
  }
  EXPECT_TRUE(outside.untouched());
}

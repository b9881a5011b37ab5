// graphhost against the built library, in real time: register, find the
// class by its creation name, load, draw, end (which saves the colours),
// unregister.

#include "diskfaults.h"
#include "graphtestsupport.h"
#include "programenv.h"
#include "skiprule.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct HostRun {
  int exitCode = -1;
  QString output;
};

HostRun graphhost(const QStringList &args, const QProcessEnvironment &env,
                  const std::function<void()> &inChild = {}) {
  QProcess p;
  p.setProcessEnvironment(env);
  if (inChild)
    p.setChildProcessModifier(inChild);
  // The working folder of the ProgramFolders the environment names.
  p.setWorkingDirectory(env.value(QStringLiteral("PWD")));
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(GRAPHHOST_PATH), args);
  HostRun r;
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  r.output = QString::fromLocal8Bit(p.readAll());
  return r;
}

} // namespace

TEST(GraphhostEndToEnd, RegistersLoadsDrawsAndSavesColours) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/ini");
  // The file exists, so the control asks nothing and no dialog waits.
  graphtest::writeFile(dir.path() + "/ini/Graph.ini", "[graphhost]\r\n");
  testsupport::ProgramFolders folders;
  QProcessEnvironment env = folders.environment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_DATA_HOME", dir.path() + "/data");
  env.insert("KURVOLIN_SETTINGS_DIR", dir.path() + "/ini");

  const HostRun unregistered = graphhost({}, env);
  EXPECT_EQ(unregistered.exitCode, 1);
  EXPECT_TRUE(unregistered.output.contains("is not registered"))
      << unregistered.output.toStdString();

  const HostRun reg = graphhost({"--register", KURVOLIN_PATH}, env);
  ASSERT_EQ(reg.exitCode, 0) << reg.output.toStdString();

  const QString shot = dir.path() + "/shot.png";
  const HostRun run =
      graphhost({"--snapshot", shot, "--quit-after", "1500"}, env);
  ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
  QImage image(shot);
  ASSERT_FALSE(image.isNull());
  // The chart shows the first trace's red within the picture box.
  int red = 0;
  for (int y = 16; y < 300; ++y)
    for (int x = 56; x < 561; ++x)
      red += image.pixel(x, y) == qRgb(220, 0, 0);
  EXPECT_GT(red, 20);

  const QByteArray ini = graphtest::readFile(dir.path() + "/ini/Graph.ini");
  EXPECT_TRUE(ini.startsWith("[graphhost]\r\nWert1=220\r\nWert2=38400\r\n"))
      << ini.toStdString();

  ASSERT_EQ(graphhost({"--unregister", KURVOLIN_PATH}, env).exitCode, 0);
  EXPECT_EQ(graphhost({}, env).exitCode, 1);
}

TEST(GraphhostEndToEnd, RegistersWithoutADisplayAndSaysWhatItDid) {
  QTemporaryDir dir;
  testsupport::ProgramFolders folders;
  QProcessEnvironment env = folders.environment();
  // A program that made a window here would abort.
  for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    env.remove(name);
  env.insert("XDG_DATA_HOME", dir.path() + "/data");
  const QString registry = dir.path() + "/data/labsuite/registry.ini";
  const QString library = QFileInfo(KURVOLIN_PATH).absoluteFilePath();

  const HostRun reg = graphhost({"--register", KURVOLIN_PATH}, env);
  EXPECT_EQ(reg.exitCode, 0);
  EXPECT_EQ(reg.output, "Kurvolin.Graph registered for this user in " +
                            registry + " (library " + library + ")\n");
  const HostRun unreg = graphhost({"--unregister"}, env);
  EXPECT_EQ(unreg.exitCode, 0);
  EXPECT_EQ(unreg.output,
            "Kurvolin.Graph unregistered: removed from " + registry + "\n");
  const HostRun again = graphhost({"--unregister"}, env);
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_TRUE(again.output.contains("was not registered"))
      << again.output.toStdString();

  // Without a library named: the one beside graphhost.
  const HostRun beside = graphhost({"--register"}, env);
  EXPECT_EQ(beside.exitCode, 0) << beside.output.toStdString();
  EXPECT_TRUE(beside.output.contains("(library " +
                                     QFileInfo(GRAPHHOST_PATH).absolutePath() +
                                     "/libKurvolin.so.1)"))
      << beside.output.toStdString();
  ASSERT_EQ(graphhost({"--unregister"}, env).exitCode, 0);

  // Failures give the reason and exit code 1; mistakes exit code 2.
  Dl_info libc{};
  // A function only the C library has (the sanitizers' runtime, linked into
  // the test, takes over printf and the like).
  ASSERT_NE(::dladdr(reinterpret_cast<void *>(&::gnu_get_libc_version), &libc),
            0);
  QTemporaryFile plainFile;
  ASSERT_TRUE(plainFile.open());
  QProcessEnvironment unwritable = env;
  unwritable.insert("XDG_DATA_HOME", plainFile.fileName() + "/data");
  struct Case {
    QStringList args;
    QProcessEnvironment env;
    int exitCode;
    QString says;
  } cases[] = {
      {{"--register", "/nonexistent/libKurvolin.so"},
       env,
       1,
       "registering failed: the library /nonexistent/libKurvolin.so does "
       "not exist"},
      {{"--register", GRAPHHOST_PATH},
       env,
       1,
       "registering failed: the library cannot be loaded"},
      {{"--register", QString::fromLocal8Bit(libc.dli_fname)},
       env,
       1,
       "is not a chart control library (it has no DllRegisterServer)"},
      {{"--register", KURVOLIN_PATH},
       unwritable,
       1,
       "registering failed: the registry file " + plainFile.fileName() +
           "/data/labsuite/registry.ini cannot be written"},
      {{"--register", "--unregister"}, env, 2, "exclude each other"},
      {{"lib.so"}, env, 2, "a library is named only with --register"},
  };
  for (const Case &c : cases) {
    const HostRun run = graphhost(c.args, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(c.says)) << run.output.toStdString();
  }
}

namespace {

// Red of the first trace within the picture box of a snapshot.
int redIn(const QString &shot) {
  const QImage image(shot);
  int red = 0;
  for (int y = 16; y < 300 && y < image.height(); ++y)
    for (int x = 56; x < 561 && x < image.width(); ++x)
      red += image.pixel(x, y) == qRgb(220, 0, 0);
  return red;
}

} // namespace

// A first start that ends on its own: nobody is there to confirm the
// control's question, so graphhost confirms it, says so, and ends in time.
TEST(GraphhostEndToEnd, FirstStartThatEndsOnItsOwnWaitsOnNoQuestion) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/ini");
  testsupport::ProgramFolders folders;
  QProcessEnvironment env = folders.environment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_DATA_HOME", dir.path() + "/data");
  env.insert("KURVOLIN_SETTINGS_DIR", dir.path() + "/ini");
  ASSERT_EQ(graphhost({"--register", KURVOLIN_PATH}, env).exitCode, 0);
  const QString shot = dir.path() + "/shot.png";
  for (const QStringList &args :
       {QStringList{"--quit-after", "800"}, QStringList{"--snapshot", shot}}) {
    QFile::remove(dir.path() + "/ini/Graph.ini");
    QElapsedTimer t;
    t.start();
    const HostRun run = graphhost(args, env);
    EXPECT_LT(t.elapsed(), 15000) << args.join(' ').toStdString();
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(
        "graphhost: the control showed \"Graph.ini nicht vorhanden, erzeuge "
        "die Datei. Bitte die Labels eintragen\"; confirmed without waiting "
        "(unattended run)"))
        << run.output.toStdString();
    EXPECT_TRUE(graphtest::readFile(dir.path() + "/ini/Graph.ini")
                    .startsWith("[graphhost]\r\nWert1=220\r\n"));
  }
  EXPECT_GT(redIn(shot), 20);
}

// Whether the process has a handler of its own for signo (SigCgt in its
// status), which the host installs just before its event loop runs.
bool catches(qint64 pid, int signo) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly))
    return false;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("SigCgt:"))
      return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signo - 1)) &
             1;
  return false;
}

// A session's end ends the host as its own close does: exit 0, the
// colours saved.
TEST(GraphhostEndToEnd, EndsCleanlyOnTheSessionsSignals) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/ini");
  testsupport::ProgramFolders folders;
  QProcessEnvironment env = folders.environment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_DATA_HOME", dir.path() + "/data");
  env.insert("KURVOLIN_SETTINGS_DIR", dir.path() + "/ini");
  ASSERT_EQ(graphhost({"--register", KURVOLIN_PATH}, env).exitCode, 0);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    graphtest::writeFile(dir.path() + "/ini/Graph.ini", "[graphhost]\r\n");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(env.value(QStringLiteral("PWD")));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(GRAPHHOST_PATH), QStringList{});
    ASSERT_TRUE(p.waitForStarted()) << signo;
    QElapsedTimer t;
    t.start();
    while (!catches(p.processId(), signo) && t.elapsed() < 20000 &&
           p.state() == QProcess::Running)
      p.waitForFinished(20);
    ASSERT_TRUE(catches(p.processId(), signo))
        << signo << " " << p.readAll().toStdString();
    ::kill(static_cast<pid_t>(p.processId()), signo);
    if (!p.waitForFinished(10000)) {
      p.kill();
      p.waitForFinished();
      FAIL() << "graphhost did not end on signal " << signo;
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << signo;
    EXPECT_EQ(p.exitCode(), 0) << signo << " " << p.readAll().toStdString();
    EXPECT_TRUE(graphtest::readFile(dir.path() + "/ini/Graph.ini")
                    .startsWith("[graphhost]\r\nWert1=220\r\n"))
        << signo;
  }
}

// The library in a folder of its own that this user cannot write (for
// root, chmod does not stop it: the file then goes beside the library as
// for any writable folder, which is what root's run checks). A normal
// user's run makes the copy in $XDG_CONFIG_HOME/labsuite and reads it from
// there the next time; the chart draws either way.
TEST(GraphhostEndToEnd, LibraryInAFolderTheUserCannotWriteKeepsTheUsersCopy) {
  QTemporaryDir dir;
  const QString lib = dir.path() + "/lib";
  QDir().mkpath(lib);
  const QString copy = lib + "/libKurvolin.so";
  ASSERT_TRUE(QFile::copy(KURVOLIN_PATH, copy));
  ASSERT_TRUE(QFile::setPermissions(lib, QFile::ReadOwner | QFile::ExeOwner |
                                             QFile::ReadGroup |
                                             QFile::ExeGroup));
  // The temporary folder can go again whatever the test finds.
  struct Writable {
    QString folder;
    ~Writable() {
      QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner |
                                        QFile::ExeOwner);
    }
  } restore{lib};
  const bool writable = ::access(QFile::encodeName(lib).constData(), W_OK) == 0;
  testsupport::ProgramFolders folders;
  QProcessEnvironment env = folders.environment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_DATA_HOME", dir.path() + "/data");
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  env.remove("KURVOLIN_SETTINGS_DIR");
  ASSERT_EQ(graphhost({"--register", copy}, env).exitCode, 0);
  const QString own = dir.path() + "/config/labsuite/Graph.ini";
  const QString beside = lib + "/Graph.ini";
  const QString made = writable ? beside : own;
  const QString shot = dir.path() + "/shot.png";
  const HostRun first = graphhost({"--snapshot", shot}, env);
  EXPECT_EQ(first.exitCode, 0) << first.output.toStdString();
  EXPECT_TRUE(first.output.contains("Graph.ini nicht vorhanden"))
      << first.output.toStdString();
  EXPECT_FALSE(first.output.contains("kann nicht"))
      << first.output.toStdString();
  EXPECT_GT(redIn(shot), 20);
  EXPECT_TRUE(graphtest::readFile(made).startsWith("[graphhost]\r\nWert1=220"))
      << made.toStdString();
  EXPECT_EQ(QFileInfo::exists(writable ? own : beside), false);
  // The next start finds it: no question.
  const HostRun second = graphhost({"--quit-after", "500"}, env);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_FALSE(second.output.contains("nicht vorhanden"))
      << second.output.toStdString();
  QFile::setPermissions(lib,
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

namespace {

// graphhost with a chart of a section not yet in Graph.ini ("other"), so
// that its end adds one, on a disk that takes no more: Graph.ini keeps
// every byte, and the program log names the file and the reason.
void endsWithoutRoom(const QString &folder, const QString &reason,
                     const std::function<bool()> &takeTheRoom,
                     const std::function<void()> &inChild) {
  const QString ini = folder + "/Graph.ini";
  QByteArray old = "; Anlage 2\r\n[graphhost]\r\n";
  for (int i = 1; i <= 8; ++i)
    old += "Wert" + QByteArray::number(i) + "=220\r\nlabel" +
           QByteArray::number(i) + "=Reaktor\r\n";
  ASSERT_GE(old.size(), 200);
  graphtest::writeFile(ini, old);
  ASSERT_TRUE(takeTheRoom());
  testsupport::ProgramFolders folders;
  QProcessEnvironment env = folders.environment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_DATA_HOME", folders.root() + "/data");
  env.insert("KURVOLIN_SETTINGS_DIR", folder);
  ASSERT_EQ(graphhost({"--register", KURVOLIN_PATH}, env).exitCode, 0);
  const HostRun run =
      graphhost({"--section", "other", "--quit-after", "300"}, env, inChild);
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
  EXPECT_EQ(graphtest::readFile(ini), old);
  EXPECT_TRUE(run.output.contains(
      QStringLiteral("Einstellungen nicht gespeichert: %1 (%2)")
          .arg(ini, reason)))
      << run.output.toStdString();
  EXPECT_FALSE(run.output.contains("Farben nach")) << run.output.toStdString();
}

} // namespace

// For any user: the file size limit makes the kernel refuse the write.
TEST(GraphhostEndToEnd, AnEndBeyondTheFileSizeLimitKeepsGraphIni) {
  QTemporaryDir dir;
  endsWithoutRoom(
      dir.path(), QStringLiteral("Datei zu groß"), [] { return true; },
      [] {
        rlimit l{};
        ::getrlimit(RLIMIT_FSIZE, &l);
        l.rlim_cur = 250;
        ::setrlimit(RLIMIT_FSIZE, &l);
        std::signal(SIGXFSZ, SIG_IGN); // an ignored signal stays so in exec
      });
}

// Its twin on a disk that is really full: a 16 KB tmpfs, filled.
TEST(GraphhostEndToEnd, AnEndOnAFullTmpfsKeepsGraphIniAsRoot) {
  NEEDS_ROOT("mounts a tmpfs");
  QTemporaryDir dir;
  const testsupport::SmallTmpfs disk(dir.path());
  if (!disk.mounted())
    CANNOT_RUN_HERE("cannot mount a tmpfs: " << disk.error());
  endsWithoutRoom(dir.path(), QStringLiteral("Platte voll"),
                  [&] { return disk.fill(); }, {});
}

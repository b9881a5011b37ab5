// graphhost against the built library, in real time: register, find the
// class by its creation name, load, draw, end (which saves the colours),
// unregister.

#include "graphtestsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstdio>
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>

namespace {

struct HostRun {
  int exitCode = -1;
  QString output;
};

HostRun graphhost(const QStringList &args, const QProcessEnvironment &env) {
  QProcess p;
  p.setProcessEnvironment(env);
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
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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
                                     "/libKurvolin.so)"))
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

// graphhost against the built library, in real time: register, find the
// class by its creation name, load, draw, end (which saves the colours),
// unregister.

#include "graphtestsupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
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

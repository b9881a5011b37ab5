// The station program as the lab runs it, on labsim's cold plant: the
// coolant circuit and the reactor below 0 °C. What the program publishes as
// its live values for the recording (to a real Mosquitto broker the test
// starts) carries each temperature's minus sign, as labsim sent it: held
// against labsim's traffic log, converted by the oracle, never by the
// station's own parser.
#include "brokerrun.h"
#include "labsimrun.h"
#include "stationoracle.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <map>

namespace {

const QString Prefix = QStringLiteral("test/cold");

TEST(StationCold, TheProgramPublishesItsColdTemperaturesWithTheirSign) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QDir folder(dir.path());
  e2e::Broker broker(dir.path(), {});
  QString error;
  ASSERT_TRUE(broker.start(error)) << error.toStdString();
  e2e::Labsim sim(dir.path(), 41, {});
  ASSERT_TRUE(sim.start(5)) << sim.error().toStdString();

  for (const char *sub : {"home", "config/labsuite", "data", "work"})
    ASSERT_TRUE(folder.mkpath(QString::fromLatin1(sub)));
  QFile conf(folder.filePath(QStringLiteral("config/labsuite/station.conf")));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("[mqtt]\nenabled = yes\nhost = 127.0.0.1\nport = " +
             QByteArray::number(broker.port()) +
             "\ntopic_prefix = " + Prefix.toUtf8() + "\n");
  conf.close();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"),
             folder.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"),
             folder.filePath(QStringLiteral("data")));
  for (auto it = sim.links().begin(); it != sim.links().end(); ++it)
    env.insert(QStringLiteral("COM%1").arg(it.key()), it.value());
  e2e::Subscriber subscriber(broker.port(), Prefix.toStdString() + "/#");

  // The cold channels: the scanner request, the topic of the name label.
  const std::map<QByteArray, std::string> cold = {{"#020\r", "S_Reaktor"},
                                                  {"#022\r", "Reaktor"},
                                                  {"#024\r", "Kuehlung-ein"},
                                                  {"#025\r", "Kuehlung-aus"}};
  auto topic = [](const std::string &name) {
    return Prefix.toStdString() + "/temperatur/" + name;
  };
  QProcess program;
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(folder.filePath(QStringLiteral("work")));
  program.start(QStringLiteral(KALVOSTATION_BINARY), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  const bool published = e2e::pumpEvents(20000, [&] {
    for (const auto &[request, name] : cold)
      if (!subscriber.latest(topic(name)))
        return false;
    return true;
  });
  // Each payload stands for one of labsim's last answers to its channel.
  std::map<std::string, std::string> payloads;
  for (const auto &[request, name] : cold)
    if (const auto m = subscriber.latest(topic(name)))
      payloads[name] = m->payload;
  program.terminate();
  EXPECT_TRUE(program.waitForFinished(10000));
  if (program.state() != QProcess::NotRunning) {
    program.kill();
    program.waitForFinished(5000);
  }
  EXPECT_EQ(sim.stop(), 0);
  ASSERT_TRUE(published) << program.readAllStandardError().toStdString();

  const std::vector<e2e::DeviceLine> lines =
      sim.lines(1, "\r", [](const QByteArray &) { return true; });
  for (const auto &[request, name] : cold) {
    const std::string &payload = payloads[name];
    EXPECT_EQ(payload.rfind('-', 0), 0u) << name << " published " << payload;
    std::vector<std::string> sent;
    for (const e2e::DeviceLine &d : lines)
      if (d.request == request)
        if (const auto t = oracle::temperature(d.text, QLatin1Char('.')))
          sent.push_back(t->toStdString());
    ASSERT_FALSE(sent.empty()) << name;
    EXPECT_NE(std::find(sent.begin(), sent.end(), payload), sent.end())
        << name << " published " << payload << ", labsim's last answer was "
        << sent.back();
  }
}

} // namespace

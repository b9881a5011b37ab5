// Live values over MQTT, end to end: the station window in this process
// on labsim's pseudo-terminals, publishing to a real Mosquitto broker that
// each test starts on a free loopback port with a config of its own; a
// subscriber checks the retained topics against what the station shows.
// The broker is killed and restarted while the station keeps polling and
// logging; the window's thread is watched for stalls throughout.
#include "brokerrun.h"
#include "labsimrun.h"

#include "common/clock.h"
#include "common/textforms.h"
#include "kalvostation/Kalvora.h"
#include "kalvostation/Protokoll.h"
#include "kalvostation/mqtt/payload.h"
#include "kalvostation/mqtt/stationpublisher.h"
#include "serial/portfactory.h"
#include "skiprule.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using e2e::Broker;
using e2e::Subscriber;

const QString Prefix = QStringLiteral("test/station");

// A number as a payload must read: up to 15 significant digits, "." as
// the decimal point, no trailing zeros; 0 without a sign. The test's own
// rule, so a fault in the station's formatting shows.
std::string expectedNumber(double v) {
  return v == 0 ? std::string("0") : QString::number(v, 'g', 15).toStdString();
}

// What the plain topics and the JSON state say about each value: its
// unit, as a dashboard shows it.
const std::map<std::string, std::string> UnitOf = {
    {"temperatur/S_Reaktor", "\xc2\xb0"
                             "C"},
    {"temperatur/Edukt", "\xc2\xb0"
                         "C"},
    {"temperatur/Reaktor", "\xc2\xb0"
                           "C"},
    {"temperatur/Produkt", "\xc2\xb0"
                           "C"},
    {"temperatur/Kuehlung-ein", "\xc2\xb0"
                                "C"},
    {"temperatur/Kuehlung-aus", "\xc2\xb0"
                                "C"},
    {"temperatur/Verdampfer", "\xc2\xb0"
                              "C"},
    {"temperatur/Kupplung", "\xc2\xb0"
                            "C"},
    {"pumpe/drehzahl", "1/min"},
    {"pumpe/motorstrom", "mA"},
    {"pumpe/rampenstufe", ""},
    {"cori/fluss", "kg/h"},
    {"druck", "bar"},
    {"waage/masse", "g"},
    {"waage/massenstrom", "mg/s"},
};
const std::vector<std::string> Instruments = {"temperatur", "pumpe", "cori",
                                              "druck", "waage"};

std::string under(const std::string &relative) {
  return Prefix.toStdString() + "/" + relative;
}

// Every Qt message of the run, to find the state lines and to make sure
// the password is never among them.
QStringList *capturedMessages = nullptr;
QtMessageHandler previousHandler = nullptr;
void captureMessage(QtMsgType type, const QMessageLogContext &context,
                    const QString &text) {
  if (capturedMessages)
    capturedMessages->append(QString::fromLatin1(context.category) +
                             QStringLiteral(": ") + text);
  if (previousHandler)
    previousHandler(type, context, text);
}

class StationMqtt : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The station's lock of its broker link lies in the test's folder
    // (labsuite-<uid> there, with no runtime folder of the session).
    oldTmp = qgetenv("TMPDIR");
    oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    oldCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path())); // the measurement log goes here
    // Captions with decimal commas; the payloads keep their points.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    capturedMessages = &log;
    previousHandler = qInstallMessageHandler(captureMessage);
  }
  void TearDown() override {
    publisher.reset();
    station.reset();
    sim.reset();
    subscriber.reset();
    broker.reset();
    qInstallMessageHandler(previousHandler);
    capturedMessages = nullptr;
    QDir::setCurrent(oldCurrent);
    QLocale::setDefault(QLocale::c());
    if (oldTmp.isEmpty())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", oldTmp);
    if (!oldRuntime.isEmpty())
      qputenv("XDG_RUNTIME_DIR", oldRuntime);
  }

  QString path(const char *name) const {
    return QDir(dir.path()).filePath(QString::fromLatin1(name));
  }

  void writeFile(const QString &file, const QByteArray &content, mode_t mode) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode), 0);
  }

  // station.conf with publishing on, to the broker on `port`.
  QString writeSettings(int port, const QByteArray &more = {}) {
    const QString conf = path("station.conf");
    writeFile(conf,
              "[mqtt]\nenabled = yes\nhost = 127.0.0.1\nport = " +
                  QByteArray::number(port) +
                  "\ntopic_prefix = " + Prefix.toUtf8() + "\n" + more,
              0644);
    return conf;
  }

  void startBroker(Broker::Options options = {}) {
    broker = std::make_unique<Broker>(dir.path(), std::move(options));
    QString error;
    ASSERT_TRUE(broker->start(error)) << error.toStdString();
  }

  // The station, on labsim or with every port missing, and its publisher.
  void startStation(const QString &settings, bool onLabsim) {
    if (onLabsim) {
      sim = std::make_unique<e2e::Labsim>(dir.path(), 5, QStringList{});
      ASSERT_TRUE(sim->start(5)) << sim->error().toStdString();
      sim->exportPorts();
    } else {
      const QString missing = QStringLiteral("/nonexistent/labsuite-tty");
      for (int n : {1, 3, 4, 7, 8})
        qputenv(QStringLiteral("COM%1").arg(n).toLatin1().constData(),
                missing.toLatin1());
    }
    station = std::make_unique<Kalvora>(serial::SystemPortFactory::instance(),
                                        lab::SystemClock::instance());
    connect(station.get());
    publisher = mqtt::startPublishing(*station, settings);
    stall.start();
  }

  void connect(Kalvora *s) {
    QObject::connect(s, &Kalvora::lineParsed, s,
                     [this](Kalvora::Link) { ++linesParsed; });
  }

  // Runs the event loop; the longest time between two of its turns is
  // how long the window's thread was kept from its work.
  bool run(int ms, const std::function<bool()> &done = {}) {
    return e2e::pumpEvents(ms, done, [this] {
      longestStallMs = std::max(longestStallMs, stall.restart());
    });
  }

  QString mqttStatus() const {
    return station->statusLine->partText(statusline::Slot::Mqtt);
  }
  QString mqttDetails() const {
    return station->statusLine->part(statusline::Slot::Mqtt).details;
  }

  std::vector<std::string> topics() const {
    std::array<QString, 8> names = {
        station->Label_S_Reaktor->text(),  station->Label_Edukt->text(),
        station->Label_Reaktor->text(),    station->Label_Produkt->text(),
        station->Label_K_ein->text(),      station->Label_K_aus->text(),
        station->Label_Verdampfer->text(), station->Label_Kupplung->text()};
    return mqtt::valueTopics(Prefix, names);
  }
  std::string statusTopic() const { return mqtt::statusTopic(Prefix); }

  // Every value topic and instrument status has a message, and the
  // status says `status`.
  bool allPublished(const Subscriber &sub, const char *status) const {
    return missing(sub, status).isEmpty();
  }
  // The topics that have no message yet, and a status that is not
  // `status`, for the failure message.
  QStringList missing(const Subscriber &sub, const char *status) const {
    const auto latest = sub.latest();
    QStringList out;
    const auto s = latest.find(statusTopic());
    if (s == latest.end())
      out << QString::fromStdString(statusTopic());
    else if (s->second.payload != status)
      out << QString::fromStdString(statusTopic() + " is " + s->second.payload);
    std::vector<std::string> want = topics();
    for (const std::string &i : Instruments)
      want.push_back(under(i + "/status"));
    for (const std::string &t : want)
      if (!latest.count(t))
        out << QString::fromStdString(t);
    return out;
  }
  // Each topic whose newest payload is not the one the table wants.
  static QStringList
  wrongPayloads(const Subscriber &sub,
                const std::vector<std::pair<std::string, std::string>> &table) {
    QStringList out;
    for (const auto &[topic, want] : table) {
      const auto m = sub.latest(topic);
      if (!m)
        out << QString::fromStdString(topic + ": missing, want \"" + want +
                                      "\"");
      else if (m->payload != want)
        out << QString::fromStdString(topic + ": \"" + m->payload +
                                      "\", want \"" + want + "\"");
    }
    return out;
  }

  // The JSON state's newest message, parsed; checked field by field
  // against the plain topics' table and the expected availability.
  void expectJsonState(const Subscriber &sub, bool logging,
                       const QString &sampleId) {
    const auto m = sub.latest(under("state"));
    ASSERT_TRUE(m) << "no " << under("state");
    QJsonParseError error;
    const QJsonObject o =
        QJsonDocument::fromJson(QByteArray::fromStdString(m->payload), &error)
            .object();
    ASSERT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << ": " << m->payload;
    const QString time = o["time"].toString();
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})"
                                   R"((Z|[+-]\d\d:\d\d)$)"))
                    .match(time)
                    .hasMatch())
        << time.toStdString();
    const QDateTime t = QDateTime::fromString(time, Qt::ISODateWithMs);
    EXPECT_LT(std::abs(t.msecsTo(QDateTime::currentDateTime())), 120000)
        << time.toStdString();
    EXPECT_EQ(o["status"].toString(), "online");
    for (const std::string &i : Instruments) {
      const QJsonObject inst =
          o["instruments"][QString::fromStdString(i)].toObject();
      EXPECT_EQ(inst["status"].toString(), "online") << i;
      EXPECT_TRUE(QDateTime::fromString(inst["last_answer"].toString(),
                                        Qt::ISODateWithMs)
                      .isValid())
          << i;
    }
    const QJsonObject values = o["values"].toObject();
    for (const auto &[topic, unit] : UnitOf) {
      const QJsonObject v = values[QString::fromStdString(topic)].toObject();
      EXPECT_TRUE(v["value"].isDouble()) << topic << " in " << m->payload;
      EXPECT_EQ(v["unit"].toString().toStdString(), unit) << topic;
    }
    EXPECT_EQ(values.size(), static_cast<qsizetype>(UnitOf.size()))
        << m->payload;
    EXPECT_EQ(o["protokoll"]["aktiv"].toBool(), logging);
    if (logging)
      EXPECT_EQ(o["protokoll"]["sampleid"].toString(), sampleId);
    else
      EXPECT_TRUE(o["protokoll"]["sampleid"].isNull());
  }

  // After a clean end: no record, every instrument offline, the station's
  // state says so, and all of it came before "offline".
  void expectCleanEnd(const Subscriber &sub) {
    const auto msgs = sub.messages();
    std::size_t offlineAt = msgs.size();
    for (std::size_t i = 0; i < msgs.size(); ++i)
      if (msgs[i].topic == statusTopic() && msgs[i].payload == mqtt::Offline)
        offlineAt = i;
    ASSERT_LT(offlineAt, msgs.size()) << "no offline";
    std::map<std::string, std::string> before;
    for (std::size_t i = 0; i < offlineAt; ++i)
      before[msgs[i].topic] = msgs[i].payload;
    std::vector<std::pair<std::string, std::string>> table = {
        {under("protokoll/aktiv"), "0"},
        {under("protokoll/sampleid"), ""},
        {under("station"), ""}};
    for (const std::string &i : Instruments)
      table.emplace_back(under(i + "/status"), mqtt::Offline);
    for (const auto &[topic, want] : table) {
      const auto it = before.find(topic);
      EXPECT_TRUE(it != before.end() && it->second == want)
          << topic << " before offline: "
          << (it == before.end() ? std::string("none")
                                 : "\"" + it->second + "\"")
          << ", want \"" << want << "\"";
    }
    const QJsonObject state =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(before[under("state")]))
            .object();
    EXPECT_EQ(state["status"].toString(), "offline");
    EXPECT_FALSE(state["protokoll"]["aktiv"].toBool());
  }

  // The lines about the connection's state (not the warning about a
  // password without TLS).
  QStringList mqttLogLines() const {
    QStringList out = log.filter(QStringLiteral("labsuite.mqtt: "));
    out.removeIf([](const QString &l) {
      return l.contains(QStringLiteral("ohne TLS"));
    });
    return out;
  }

  int logFileLines(const QString &file) const {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
      return -1;
    return static_cast<int>(f.readAll().count("\r\n"));
  }

  // The published value of a station value as text, and what the station
  // shows for it.
  struct Shown {
    std::string topic;
    std::function<std::optional<double>()> state;
    QLabel *label = nullptr;
  };
  std::vector<Shown> shownValues() const {
    const std::vector<std::string> t = topics();
    std::vector<Shown> out;
    Kalvora *s = station.get();
    for (std::size_t i = 0; i < 8; ++i)
      out.push_back({t[i], [s, i] { return s->Temperatur[i + 1]; },
                     s->lbl_Temperatur[i + 1]});
    out.push_back({t[mqtt::Drehzahl],
                   [s] { return std::optional<double>(s->DrehzahlIst); },
                   s->lbl_Drehzahl_Ist});
    out.push_back({t[mqtt::Motorstrom],
                   [s] { return std::optional<double>(s->Motorstrom); },
                   s->lbl_Stromaufnahme_pumpe});
    out.push_back({t[mqtt::Fluss],
                   [s] { return std::optional<double>(s->CoriFlow); },
                   s->lbl_CORI});
    out.push_back({t[mqtt::Druck],
                   [s] { return std::optional<double>(s->PGesamt); },
                   s->lbl_Pges});
    out.push_back(
        {t[mqtt::Masse], [s] { return s->WaageMasse; }, s->WaageWert});
    out.push_back({t[mqtt::Massenstrom],
                   [s] { return std::optional<double>(s->Massenstrom); },
                   s->LabelMassenstrom});
    return out;
  }

  // Waits until every value's newest payload is the station's value with a
  // "." and reads back to exactly what its label shows (with the German
  // comma). Values that move on their own need only agree at one moment.
  void expectPublishedAsShown(const Subscriber &sub) {
    const std::vector<Shown> values = shownValues();
    std::vector<bool> agreed(values.size(), false);
    std::vector<std::string> last(values.size());
    const auto check = [&] {
      const auto latest = sub.latest();
      bool all = true;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (agreed[i])
          continue;
        const auto it = latest.find(values[i].topic);
        const std::optional<double> v = values[i].state();
        if (it == latest.end() || !v) {
          all = false;
          continue;
        }
        const std::string &payload = it->second.payload;
        last[i] = payload + " / shown \"" +
                  values[i].label->text().toStdString() + "\"";
        bool ok = false;
        const double read =
            QLocale::c().toDouble(QString::fromStdString(payload), &ok);
        last[i] += " / want \"" + expectedNumber(*v) + "\"";
        agreed[i] = ok && payload == expectedNumber(*v) &&
                    lab::generalNumber(read) == values[i].label->text();
        all = all && agreed[i];
      }
      return all;
    };
    run(15000, check);
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_TRUE(agreed[i]) << values[i].topic << ": " << last[i];
  }

  // The whole run: publishing, the broker killed while the station polls
  // and logs, then back.
  void publishThroughABrokerRestart(const Subscriber::Options &login,
                                    bool endBySignal = false) {
    subscriber = std::make_unique<Subscriber>(
        broker->port(), Prefix.toStdString() + "/#", login);
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(broker->port());
    ASSERT_TRUE(run(15000,
                    [&] {
                      return mqttStatus().startsWith(
                          QStringLiteral("MQTT: verbunden"));
                    }))
        << mqttStatus().toStdString() << " / " << mqttDetails().toStdString();
    EXPECT_EQ(mqttStatus(), QStringLiteral("MQTT: verbunden mit ") + endpoint);

    // A record with its sample id.
    station->mnuOpen->trigger();
    ASSERT_TRUE(station->Protokoll_);
    station->Protokoll_->TextSampleId->setText(QStringLiteral("mqtt-lauf"));
    station->Protokoll_->Command1->click();
    ASSERT_TRUE(station->MessLog.isOpen());
    const QString logFile = path("mqtt-lauf.csv");

    // Everything arrives; the mass flow needs two readings 5 s apart.
    const std::vector<std::string> t = topics();
    std::vector<std::pair<std::string, std::string>> fixed = {
        {statusTopic(), mqtt::Online},
        {under("protokoll/aktiv"), "1"},
        {under("protokoll/sampleid"), "mqtt-lauf"},
        {under("pumpe/rampenstufe"), "0"}};
    for (const std::string &i : Instruments)
      fixed.emplace_back(under(i + "/status"), mqtt::Online);
    const bool all = run(20000, [&] {
      return allPublished(*subscriber, mqtt::Online) &&
             wrongPayloads(*subscriber, fixed).isEmpty();
    });
    ASSERT_TRUE(all) << "missing: "
                     << missing(*subscriber, mqtt::Online)
                            .join(QStringLiteral(", "))
                            .toStdString()
                     << "; wrong: "
                     << wrongPayloads(*subscriber, fixed)
                            .join(QStringLiteral("; "))
                            .toStdString();
    ASSERT_TRUE(run(5000, [&] {
      const auto m = subscriber->latest(under("state"));
      return m && m->payload.find("waage/massenstrom") != std::string::npos;
    })) << "no JSON state with every value";
    expectJsonState(*subscriber, true, QStringLiteral("mqtt-lauf"));

    // No value faster than the interval allows (2 per second).
    run(3000);
    {
      const auto msgs = subscriber->messages();
      const double seconds = (msgs.back().ms - msgs.front().ms) / 1000.0;
      std::map<std::string, int> count;
      for (const auto &m : msgs)
        ++count[m.topic];
      for (const auto &[topic, n] : count)
        EXPECT_LE(n, 2 * seconds + 2) << topic << " in " << seconds << " s";
      EXPECT_GT(count[t[mqtt::Druck]], 3); // it does change and go out
    }

    // The broker dies. The station says so at once and goes on.
    broker->kill();
    ASSERT_TRUE(run(5000, [&] {
      return mqttStatus().startsWith(QStringLiteral("MQTT: getrennt"));
    })) << mqttStatus().toStdString();
    EXPECT_EQ(mqttStatus(),
              QStringLiteral("MQTT: getrennt, neuer Versuch in 5 s"));
    const int parsedBefore = linesParsed;
    const int loggedBefore = logFileLines(logFile);
    run(3000);
    EXPECT_GT(linesParsed, parsedBefore + 30) << "polling stopped";
    EXPECT_GE(logFileLines(logFile), loggedBefore + 4) << "logging stopped";

    // Back again, empty (no persistence): everything is published anew.
    QString error;
    ASSERT_TRUE(broker->start(error)) << error.toStdString();
    subscriber = std::make_unique<Subscriber>(
        broker->port(), Prefix.toStdString() + "/#", login);
    ASSERT_TRUE(run(30000, [&] {
      return mqttStatus().startsWith(QStringLiteral("MQTT: verbunden")) &&
             allPublished(*subscriber, mqtt::Online);
    })) << mqttStatus().toStdString();
    // A late subscriber gets every value from the broker's retained store.
    Subscriber late(broker->port(), Prefix.toStdString() + "/#", login);
    ASSERT_TRUE(run(5000, [&] { return allPublished(late, mqtt::Online); }))
        << missing(late, mqtt::Online).join(QStringLiteral(", ")).toStdString();
    // Each topic came from that store. Statuses and the state are sent
    // again before they expire, so a live copy may come beside it (under
    // load even before it): a topic must have come retained at least once.
    std::set<std::string> stored;
    for (const auto &m : late.messages())
      if (m.retained)
        stored.insert(m.topic);
    for (const auto &[topic, m] : late.latest())
      EXPECT_TRUE(stored.count(topic)) << topic;
    EXPECT_TRUE(wrongPayloads(late, fixed).isEmpty())
        << wrongPayloads(late, fixed).join(QStringLiteral("; ")).toStdString();

    // The values as the station shows them (polls stopped, so they hold).
    station->TimerADAM.stop();
    station->TimerHNP.stop();
    station->TimerCORI.stop();
    run(1500);
    expectPublishedAsShown(*subscriber);

    // One log line per change of state: connected, lost, connected.
    const QStringList lines = mqttLogLines();
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("verbunden mit ") + endpoint));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Verbindung zu ") + endpoint +
                                  QStringLiteral(" verloren")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("verbunden mit ") + endpoint));

    // "Ende" (or SIGTERM, which ends the same way): the record ends and
    // the instruments go offline before the station says goodbye.
    ASSERT_TRUE(station->MessLog.isOpen());
    if (endBySignal)
      station->endBySignal();
    else
      station->mnuEnd_Click();
    ASSERT_TRUE(run(5000, [&] {
      const auto s = subscriber->latest(statusTopic());
      return s && s->payload == mqtt::Offline;
    }));
    expectCleanEnd(*subscriber);
    EXPECT_LT(longestStallMs, 2000) << "the window's thread was held up";
  }

  QTemporaryDir dir;
  QByteArray oldTmp, oldRuntime;
  QString oldCurrent;
  QStringList log;
  std::unique_ptr<Broker> broker;
  std::unique_ptr<Subscriber> subscriber;
  std::unique_ptr<e2e::Labsim> sim;
  std::unique_ptr<Kalvora> station;
  std::unique_ptr<mqtt::StationPublisher> publisher;
  int linesParsed = 0;
  QElapsedTimer stall;
  qint64 longestStallMs = 0;
};

TEST_F(StationMqtt, PlainBrokerGetsTheValuesThroughARestart) {
  ASSERT_NO_FATAL_FAILURE(startBroker());
  ASSERT_NO_FATAL_FAILURE(startStation(writeSettings(broker->port()), true));
  ASSERT_TRUE(publisher);
  publishThroughABrokerRestart({});
}

TEST_F(StationMqtt, LoginWithUserAndPasswordFile) {
  const QString secret = QStringLiteral("Ge-heim_42!");
  ASSERT_NO_FATAL_FAILURE(
      startBroker({QStringLiteral("station"), secret, std::nullopt}));
  writeFile(path("mqtt.pw"), secret.toUtf8() + "\n", 0600);
  ASSERT_NO_FATAL_FAILURE(startStation(
      writeSettings(broker->port(),
                    "username = station\npassword_file = mqtt.pw\n"),
      true));
  ASSERT_TRUE(publisher);
  publishThroughABrokerRestart({QStringLiteral("station"), secret, {}}, true);
  // Never logged or shown (the warning about a login without TLS is).
  for (const QString &line : log)
    EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  EXPECT_TRUE(log.join('\n').contains(QStringLiteral("ohne TLS")));
}

TEST_F(StationMqtt, TlsWithTheBrokersCertificateVerified) {
  e2e::Certificates certs;
  QString error;
  ASSERT_TRUE(
      e2e::makeCertificates(dir.path(), QStringLiteral("lab"), certs, error))
      << error.toStdString();
  ASSERT_NO_FATAL_FAILURE(startBroker({{}, {}, certs}));
  ASSERT_NO_FATAL_FAILURE(startStation(
      writeSettings(broker->port(), "tls = yes\nca_file = " +
                                        QFile::encodeName(certs.caFile) + "\n"),
      true));
  ASSERT_TRUE(publisher);
  publishThroughABrokerRestart({{}, {}, certs.caFile});
}

// Refusals, on a station without instruments: each says what is wrong in
// the status line, keeps the window's thread free and never logs the
// password.
TEST_F(StationMqtt, WrongPasswordIsRefusedAndToldOnce) {
  const QString secret = QStringLiteral("falsch-123");
  ASSERT_NO_FATAL_FAILURE(
      startBroker({QStringLiteral("station"), QStringLiteral("richtig"), {}}));
  writeFile(path("mqtt.pw"), secret.toUtf8(), 0600);
  ASSERT_NO_FATAL_FAILURE(startStation(
      writeSettings(broker->port(),
                    "username = station\npassword_file = mqtt.pw\n"),
      false));
  ASSERT_TRUE(run(10000, [&] {
    return mqttStatus().startsWith(QStringLiteral("MQTT: getrennt"));
  }));
  EXPECT_EQ(mqttStatus(), QStringLiteral("MQTT: getrennt (Anmeldung "
                                         "abgelehnt), neuer Versuch in 5 s"));
  // The second attempt fails the same way: no second state line.
  ASSERT_TRUE(run(12000, [&] {
    return mqttStatus().contains(QStringLiteral("neuer Versuch in 10 s"));
  })) << mqttStatus().toStdString();
  const QStringList lines = mqttLogLines().filter(QStringLiteral("Anmeldung"));
  EXPECT_EQ(lines.size(), 1) << mqttLogLines().join('\n').toStdString();
  for (const QString &text : log + QStringList{mqttStatus(), mqttDetails()})
    EXPECT_FALSE(text.contains(secret)) << text.toStdString();
  EXPECT_LT(longestStallMs, 2000);
}

TEST_F(StationMqtt, PasswordFileOthersCanReadKeepsItOff) {
  ASSERT_NO_FATAL_FAILURE(
      startBroker({QStringLiteral("station"), QStringLiteral("pw"), {}}));
  writeFile(path("mqtt.pw"), "pw\n", 0644);
  ASSERT_NO_FATAL_FAILURE(startStation(
      writeSettings(broker->port(),
                    "username = station\npassword_file = mqtt.pw\n"),
      false));
  EXPECT_FALSE(publisher);
  EXPECT_TRUE(
      mqttStatus().startsWith(QStringLiteral("MQTT aus: Passwortdatei")))
      << mqttStatus().toStdString();
  EXPECT_TRUE(mqttStatus().contains(QStringLiteral("chmod 600")));
  EXPECT_FALSE(mqttStatus().contains(QStringLiteral("pw\n")));
}

TEST_F(StationMqtt, UntrustedCertificateIsRefusedUnlessVerificationIsOff) {
  e2e::Certificates served, other;
  QString error;
  ASSERT_TRUE(e2e::makeCertificates(dir.path(), QStringLiteral("served"),
                                    served, error))
      << error.toStdString();
  ASSERT_TRUE(
      e2e::makeCertificates(dir.path(), QStringLiteral("other"), other, error))
      << error.toStdString();
  ASSERT_NO_FATAL_FAILURE(startBroker({{}, {}, served}));
  // Trusting another CA: the broker's certificate is not accepted.
  ASSERT_NO_FATAL_FAILURE(startStation(
      writeSettings(broker->port(), "tls = yes\nca_file = " +
                                        QFile::encodeName(other.caFile) + "\n"),
      false));
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(run(10000, [&] {
    return mqttStatus().startsWith(QStringLiteral("MQTT: getrennt"));
  }));
  EXPECT_EQ(
      mqttStatus(),
      QStringLiteral("MQTT: getrennt (TLS-Fehler), neuer Versuch in 5 s"));
  EXPECT_TRUE(
      mqttDetails().contains(QStringLiteral("certificate verify failed")))
      << mqttDetails().toStdString();

  // A certificate from the trusted CA, but made out to another name.
  e2e::Certificates misnamed;
  ASSERT_TRUE(e2e::makeCertificates(dir.path(), QStringLiteral("misnamed"),
                                    misnamed, error, "DNS:elsewhere.example"))
      << error.toStdString();
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("misnamed")));
  Broker elsewhere(path("misnamed"), {{}, {}, misnamed});
  ASSERT_TRUE(elsewhere.start(error)) << error.toStdString();
  publisher.reset();
  station.reset();
  ASSERT_NO_FATAL_FAILURE(startStation(
      writeSettings(
          elsewhere.port(),
          "tls = yes\nca_file = " + QFile::encodeName(misnamed.caFile) + "\n"),
      false));
  ASSERT_TRUE(run(10000, [&] {
    return mqttStatus().startsWith(QStringLiteral("MQTT: getrennt"));
  })) << mqttStatus().toStdString();
  EXPECT_EQ(mqttStatus(),
            QStringLiteral("MQTT: getrennt (TLS-Fehler), neuer Versuch in 5 s"))
      << mqttDetails().toStdString();

  // The operator turns verification off explicitly: it connects.
  publisher.reset();
  station.reset();
  ASSERT_NO_FATAL_FAILURE(startStation(
      writeSettings(broker->port(), "tls = yes\ntls_verify = no\n"), false));
  ASSERT_TRUE(run(10000,
                  [&] {
                    return mqttStatus().startsWith(
                        QStringLiteral("MQTT: verbunden"));
                  }))
      << mqttStatus().toStdString() << " / " << mqttDetails().toStdString();
}

TEST_F(StationMqtt, SilentBrokerNeverHoldsUpTheWindow) {
  e2e::SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  ASSERT_NO_FATAL_FAILURE(startStation(writeSettings(silent.port()), false));
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(run(20000, [&] {
    return mqttStatus().startsWith(QStringLiteral("MQTT: getrennt"));
  }));
  EXPECT_EQ(
      mqttStatus(),
      QStringLiteral("MQTT: getrennt (keine Antwort), neuer Versuch in 5 s"));
  EXPECT_LT(longestStallMs, 2000);
  // Ending the station while the link waits is quick, too.
  QElapsedTimer end;
  end.start();
  station->mnuEnd_Click();
  publisher.reset();
  EXPECT_LT(end.elapsed(), 3000);
}

TEST_F(StationMqtt, OffByDefaultChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(startStation(path("no-such.conf"), false));
  EXPECT_FALSE(publisher);
  EXPECT_TRUE(mqttStatus().isEmpty());
  EXPECT_TRUE(mqttLogLines().isEmpty());
}

// A prefix no broker takes as meant: publishing stays off, and the status
// line begins with the reason.
TEST_F(StationMqtt, BadPrefixKeepsItOffWithTheReasonFirst) {
  struct Case {
    QByteArray prefix;
    const char *reason;
  };
  for (const Case &c : {Case{"$SYS/reaktor1", "beginnt mit \"$\""},
                        Case{"lab\x01r1", "Steuerzeichen (U+0001)"},
                        Case{"lab//r1", "leere Ebene"},
                        Case{QByteArray(300, 'a'), "länger als 200"}}) {
    publisher.reset();
    station.reset();
    ASSERT_NO_FATAL_FAILURE(startStation(
        writeSettings(1883, "topic_prefix = " + c.prefix + "\n"), false));
    EXPECT_FALSE(publisher) << c.reason;
    const QString want = QStringLiteral("MQTT aus: topic_prefix ");
    EXPECT_TRUE(mqttStatus().startsWith(want) &&
                mqttStatus().contains(QString::fromUtf8(c.reason)))
        << mqttStatus().toStdString();
    EXPECT_TRUE(mqttStatus().endsWith(QStringLiteral("station.conf)")))
        << mqttStatus().toStdString();
  }
}

// The program as the lab runs it: settings from $XDG_CONFIG_HOME, values
// retained, and the last will when it dies without a goodbye.
TEST_F(StationMqtt, ProgramSaysOnlineAndItsWillSaysOffline) {
  ASSERT_NO_FATAL_FAILURE(startBroker());
  sim = std::make_unique<e2e::Labsim>(dir.path(), 9, QStringList{});
  ASSERT_TRUE(sim->start(5)) << sim->error().toStdString();
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("config/labsuite")));
  writeFile(path("config/labsuite/station.conf"),
            "[mqtt]\nenabled = yes\nhost = 127.0.0.1\nport = " +
                QByteArray::number(broker->port()) +
                "\ntopic_prefix = " + Prefix.toUtf8() + "\n",
            0644);
  testsupport::ProgramFolders folders;
  QProcessEnvironment env = folders.environment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
  env.insert(QStringLiteral("TMPDIR"), dir.path());
  for (auto it = sim->links().begin(); it != sim->links().end(); ++it)
    env.insert(QStringLiteral("COM%1").arg(it.key()), it.value());
  subscriber =
      std::make_unique<Subscriber>(broker->port(), Prefix.toStdString() + "/#");
  const auto status = [&] {
    const auto s = subscriber->latest(statusTopic());
    return s ? s->payload : std::string();
  };
  const std::string temperature = Prefix.toStdString() + "/temperatur/Reaktor";

  for (int signo : {SIGKILL, SIGTERM}) {
    QProcess program;
    folders.prepare(program, env);
    program.start(QStringLiteral(KALVOSTATION_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(run(15000,
                    [&] {
                      return status() == mqtt::Online &&
                             subscriber->latest(temperature);
                    }))
        << signo << ": " << program.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(program.processId()), signo);
    // Killed: the broker sends the will. Ended: the station says goodbye.
    EXPECT_TRUE(run(10000, [&] { return status() == mqtt::Offline; })) << signo;
    // (It may have been seen ending while the events ran.)
    ASSERT_TRUE(program.state() == QProcess::NotRunning ||
                program.waitForFinished(5000));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("MQTT: verbunden mit 127.0.0.1:") +
                             QString::number(broker->port())))
        << err.toStdString();
    if (signo == SIGKILL) {
      // Nothing retained says the station or an instrument is online once
      // the broker has dropped what expired, as a dashboard that connects
      // now sees it (and the next start takes the lock the dead one left).
      run(6000);
      QProcess sub;
      sub.setProcessChannelMode(QProcess::MergedChannels);
      sub.start(QStringLiteral("mosquitto_sub"),
                {QStringLiteral("-p"), QString::number(broker->port()),
                 QStringLiteral("-t"), Prefix + QStringLiteral("/#"),
                 QStringLiteral("-v"), QStringLiteral("--retained-only"),
                 QStringLiteral("-W"), QStringLiteral("2")});
      ASSERT_TRUE(sub.waitForFinished(10000));
      const QString retained = QString::fromUtf8(sub.readAll());
      EXPECT_TRUE(retained.contains(QStringLiteral("/status offline")))
          << retained.toStdString();
      EXPECT_TRUE(retained.contains(QStringLiteral("/temperatur/Reaktor ")))
          << "the values stay: " << retained.toStdString();
      for (const QString &line : retained.split('\n'))
        EXPECT_FALSE(line.endsWith(QStringLiteral(" online")) ||
                     line.contains(QStringLiteral("\"online\"")) ||
                     line.contains(QStringLiteral("/station ")))
            << line.left(200).toStdString();
    }
    if (signo == SIGTERM) {
      expectCleanEnd(*subscriber);
      EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(program.exitCode(), 0);
    }
  }
}

// Stations side by side on one broker, as on one lab PC: with their own
// prefixes they keep their connections; a second one under a prefix in
// use is refused and says why, and the first one never notices.
TEST_F(StationMqtt, StationsSideBySideAndOneRefusedPerPrefix) {
  ASSERT_NO_FATAL_FAILURE(startBroker());
  const QString missingPort = QStringLiteral("/nonexistent/labsuite-tty");
  for (int n : {1, 3, 4, 7, 8})
    qputenv(QStringLiteral("COM%1").arg(n).toLatin1().constData(),
            missingPort.toLatin1());
  const auto settings = [&](const char *name, const QString &prefix,
                            const QByteArray &more = {}) {
    const QString conf = path(name);
    writeFile(conf,
              "[mqtt]\nenabled = yes\nhost = 127.0.0.1\nport = " +
                  QByteArray::number(broker->port()) +
                  "\ntopic_prefix = " + prefix.toUtf8() + "\n" + more,
              0644);
    return conf;
  };
  struct Station {
    std::unique_ptr<Kalvora> window;
    std::unique_ptr<mqtt::StationPublisher> publisher;
    QString status() const {
      return window->statusLine->partText(statusline::Slot::Mqtt);
    }
    QString details() const {
      return window->statusLine->part(statusline::Slot::Mqtt).details;
    }
  };
  const auto start = [&](const QString &conf) {
    Station st;
    st.window = std::make_unique<Kalvora>(serial::SystemPortFactory::instance(),
                                          lab::SystemClock::instance());
    st.publisher = mqtt::startPublishing(*st.window, conf);
    return st;
  };
  Subscriber sub(broker->port(), "test/#");
  const auto statusMessages = [&](const std::string &topic) {
    int n = 0;
    for (const auto &m : sub.messages())
      n += m.topic == topic;
    return n;
  };
  const auto connected = [](const Station &st) {
    return st.status().startsWith(QStringLiteral("MQTT: verbunden"));
  };
  Station a = start(settings("a.conf", QStringLiteral("test/a")));
  Station b = start(settings("b.conf", QStringLiteral("test/b")));
  ASSERT_TRUE(run(15000, [&] { return connected(a) && connected(b); }))
      << a.status().toStdString() << " / " << b.status().toStdString();
  // A second station on this machine under test/a: the same client id.
  Station c = start(settings("c.conf", QStringLiteral("test/a")));
  // One under test/a as from another machine: a client id of its own.
  Station d = start(settings("d.conf", QStringLiteral("test/a"),
                             "client_id = kalvostation-otherpc-test_a\n"));
  const QString refused =
      QStringLiteral("MQTT: getrennt (Präfix schon belegt), neuer Versuch in ");
  ASSERT_TRUE(run(10000,
                  [&] {
                    return c.status().startsWith(refused) &&
                           d.status().startsWith(refused);
                  }))
      << c.status().toStdString() << " / " << d.status().toStdString();
  for (const Station *st : {&c, &d})
    EXPECT_TRUE(st->details().contains(QStringLiteral("test/a")) &&
                st->details().contains(QStringLiteral("topic_prefix")))
        << st->details().toStdString();
  EXPECT_TRUE(c.details().contains(QStringLiteral("auf diesem Rechner")))
      << c.details().toStdString();
  // Long enough for reconnects every 5 s to show, were there any.
  run(12000);
  EXPECT_TRUE(connected(a) && connected(b));
  EXPECT_EQ(statusMessages("test/a/status"), 1) << "test/a flapped";
  EXPECT_EQ(statusMessages("test/b/status"), 1) << "test/b flapped";
  EXPECT_EQ(sub.latest("test/a/status")->payload, mqtt::Online);
  EXPECT_FALSE(broker->log().contains(QStringLiteral("already connected")))
      << broker->log().right(2000).toStdString();
  const auto claim = sub.latest("test/a/station");
  ASSERT_TRUE(claim);
  EXPECT_TRUE(QString::fromStdString(claim->payload)
                  .contains(QStringLiteral("kalvostation-") + mqtt::hostName() +
                            QLatin1Char('-') + mqtt::userName() +
                            QStringLiteral("-test_a")))
      << claim->payload;

  // The first one ends: the one that waited takes over on its next try.
  c.publisher.reset();
  a.window->mnuEnd_Click();
  a.publisher.reset();
  // The cleared claim reaches the subscriber through the broker (the one
  // that waited may claim it at once).
  EXPECT_TRUE(run(5000, [&] {
    for (const auto &m : sub.messages())
      if (m.topic == "test/a/station" && m.payload.empty())
        return true;
    return false;
  })) << sub.latest("test/a/station")->payload;
  ASSERT_TRUE(run(25000, [&] { return connected(d); }))
      << d.status().toStdString() << " / " << d.details().toStdString();
  ASSERT_TRUE(run(5000, [&] {
    const auto m = sub.latest("test/a/status");
    const auto owner = sub.latest("test/a/station");
    return m && m->payload == mqtt::Online && owner &&
           owner->payload.find("otherpc") != std::string::npos;
  }));
}

// The instruments' availability follows a pulled cable; a periodic full
// state keeps a steady value coming; Home Assistant's configs come and go
// with their setting.
TEST_F(StationMqtt, AvailabilityPeriodicStateAndDiscovery) {
  ASSERT_NO_FATAL_FAILURE(startBroker());
  const QString script = path("pull.txt");
  writeFile(script, "10 pull 3\n+8 plug 3\n", 0644);
  sim = std::make_unique<e2e::Labsim>(
      dir.path(), 7, QStringList{QStringLiteral("--script"), script});
  ASSERT_TRUE(sim->start(5)) << sim->error().toStdString();
  sim->exportPorts();
  // Discovery on, with a config left from an earlier run of this station.
  Subscriber ha(broker->port(), "homeassistant/#");
  ha.publish("homeassistant/sensor/test_station/old_value/config", "{}", true);
  const QString conf = writeSettings(
      broker->port(), "full_state_interval = 2\nhomeassistant = yes\n");
  subscriber =
      std::make_unique<Subscriber>(broker->port(), Prefix.toStdString() + "/#");
  station = std::make_unique<Kalvora>(serial::SystemPortFactory::instance(),
                                      lab::SystemClock::instance());
  publisher = mqtt::startPublishing(*station, conf);
  ASSERT_TRUE(publisher);
  const auto payload = [&](const std::string &relative) {
    const auto m = subscriber->latest(under(relative));
    return m ? m->payload : std::string("(none)");
  };
  ASSERT_TRUE(run(15000, [&] { return payload("pumpe/status") == "online"; }))
      << payload("pumpe/status");

  // Discovery: one config per value, the old one cleared.
  ASSERT_TRUE(run(5000, [&] {
    int configs = 0;
    for (const auto &[topic, m] : ha.latest())
      configs += !m.payload.empty() && m.payload != "{}";
    const auto old =
        ha.latest("homeassistant/sensor/test_station/old_value/config");
    return configs == 17 && old && old->payload.empty();
  }));
  for (const auto &[topic, m] : ha.latest()) {
    if (m.payload.empty())
      continue;
    const QJsonObject c =
        QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
    EXPECT_TRUE(c["state_topic"].toString().startsWith(Prefix + "/")) << topic;
    EXPECT_EQ(c["availability"].toArray().first()["topic"].toString(),
              Prefix + "/status")
        << topic;
  }

  // A steady value keeps coming: the ramp step stays 0.
  const auto count = [&](const std::string &relative) {
    int n = 0;
    for (const auto &m : subscriber->messages())
      n += m.topic == under(relative);
    return n;
  };
  const int steadyBefore = count("pumpe/rampenstufe");
  run(4500);
  EXPECT_GE(count("pumpe/rampenstufe"), steadyBefore + 2);

  // The pump's cable is pulled: its status turns offline within seconds,
  // the others stay online; plugged in, it comes back.
  QElapsedTimer sincePull;
  ASSERT_TRUE(run(20000, [&] {
    sim->update();
    return sim->hasNote(QStringLiteral("COM3 cable pulled"));
  })) << sim->logTail().toStdString();
  sincePull.start();
  ASSERT_TRUE(run(10000, [&] { return payload("pumpe/status") == "offline"; }))
      << payload("pumpe/status");
  EXPECT_LT(sincePull.elapsed(), 6000);
  EXPECT_EQ(payload("temperatur/status"), "online");
  EXPECT_EQ(payload("waage/status"), "online");
  {
    const QJsonObject state =
        QJsonDocument::fromJson(QByteArray::fromStdString(payload("state")))
            .object();
    EXPECT_EQ(state["instruments"]["pumpe"]["status"].toString(), "offline");
    EXPECT_EQ(state["instruments"]["temperatur"]["status"].toString(),
              "online");
  }
  ASSERT_TRUE(run(20000, [&] { return payload("pumpe/status") == "online"; }))
      << payload("pumpe/status");

  // Discovery switched off: every config of the station is removed.
  publisher.reset();
  station.reset();
  writeSettings(broker->port(), "homeassistant = no\n");
  station = std::make_unique<Kalvora>(serial::SystemPortFactory::instance(),
                                      lab::SystemClock::instance());
  publisher = mqtt::startPublishing(*station, conf);
  ASSERT_TRUE(run(15000, [&] {
    for (const auto &[topic, m] : ha.latest())
      if (!m.payload.empty())
        return false;
    return true;
  }));
  Subscriber late(broker->port(), "homeassistant/#");
  run(1000);
  EXPECT_TRUE(late.latest().empty()) << late.latest().begin()->first;
}

// A broker whose rules let the station write its topics but not read
// them: the claim never comes back, and the station publishes all the
// same (it says "verbunden" only once it publishes).
TEST_F(StationMqtt, WriteOnlyBrokerRulesStillGetTheValues) {
  broker = std::make_unique<Broker>(dir.path(), Broker::Options{});
  broker->setAcl("topic write test/#\n");
  QString error;
  ASSERT_TRUE(broker->start(error)) << error.toStdString();
  ASSERT_NO_FATAL_FAILURE(startStation(writeSettings(broker->port()), false));
  ASSERT_TRUE(publisher);
  EXPECT_TRUE(run(15000, [&] {
    return mqttStatus().startsWith(QStringLiteral("MQTT: verbunden"));
  })) << mqttStatus().toStdString();
}

// A thermocouple broken on channel 3 and the balance overloaded: their
// values are not published as numbers while the fault lasts; the
// channel's own status and the balance's status say what it is, Home
// Assistant reads both as unavailable, and with the fault gone the
// numbers come again. A channel that stops answering is "offline" on its
// own status while the scanner stays "online".
TEST_F(StationMqtt, FaultyChannelGoesOutAsItsStatusNotAsANumber) {
  ASSERT_NO_FATAL_FAILURE(startBroker());
  const QString script = path("faults.txt");
  writeFile(script,
            "6 tc 3 broken\n6 overload\n6 channel 5 silent\n"
            "+6 tc 3 ok\n+0 normal\n+0 channel 5 answer\n",
            0644);
  sim = std::make_unique<e2e::Labsim>(
      dir.path(), 3, QStringList{QStringLiteral("--script"), script});
  ASSERT_TRUE(sim->start(5)) << sim->error().toStdString();
  sim->exportPorts();
  Subscriber ha(broker->port(), "homeassistant/#");
  const QString conf = writeSettings(broker->port(), "homeassistant = yes\n");
  subscriber =
      std::make_unique<Subscriber>(broker->port(), Prefix.toStdString() + "/#");
  station = std::make_unique<Kalvora>(serial::SystemPortFactory::instance(),
                                      lab::SystemClock::instance());
  publisher = mqtt::startPublishing(*station, conf);
  ASSERT_TRUE(publisher);
  const auto payload = [&](const std::string &relative) {
    const auto m = subscriber->latest(under(relative));
    return m ? m->payload : std::string("(none)");
  };
  const std::string configTopic =
      "homeassistant/sensor/test_station/temperatur_Produkt/config";
  // The discovery configs travel on their own: wait for them as well.
  ASSERT_TRUE(run(8000, [&] {
    return payload("temperatur/Produkt/status") == "online" &&
           payload("waage/status") == "online" && ha.latest(configTopic);
  })) << payload("temperatur/Produkt/status");

  // Home Assistant's temperature takes the channel's status too.
  const auto config = ha.latest(configTopic);
  ASSERT_TRUE(config);
  QStringList availability;
  for (const auto &a :
       QJsonDocument::fromJson(QByteArray::fromStdString(config->payload))
           .object()["availability"]
           .toArray())
    availability << a.toObject()["topic"].toString();
  EXPECT_TRUE(availability.contains(Prefix + "/temperatur/Produkt/status"))
      << config->payload;

  ASSERT_TRUE(
      run(12000,
          [&] {
            return payload("temperatur/Produkt/status") == "over_range" &&
                   payload("waage/status") == "overload" &&
                   payload("temperatur/Kuehlung-aus/status") == "offline";
          }))
      << payload("temperatur/Produkt/status") << " " << payload("waage/status")
      << " " << payload("temperatur/Kuehlung-aus/status");
  EXPECT_EQ(station->lbl_Temperatur[4]->text(), "9999");
  EXPECT_EQ(payload("temperatur/status"), "online");
  EXPECT_EQ(payload("temperatur/Reaktor/status"), "online");
  {
    const QJsonObject state =
        QJsonDocument::fromJson(QByteArray::fromStdString(payload("state")))
            .object();
    EXPECT_FALSE(state["values"].toObject().contains("temperatur/Produkt"));
    EXPECT_FALSE(state["values"].toObject().contains("waage/masse"));
    EXPECT_EQ(state["instruments"]["waage"]["status"].toString(), "overload");
  }

  ASSERT_TRUE(run(12000, [&] {
    return payload("temperatur/Produkt/status") == "online" &&
           payload("waage/status") == "online" &&
           payload("temperatur/Kuehlung-aus/status") == "online";
  })) << payload("temperatur/Produkt/status");
  ASSERT_TRUE(run(3000, [&] {
    return payload("temperatur/Produkt") ==
           expectedNumber(*station->Temperatur[4]);
  }));
  // While its status tells the fault, the value gets no message; the
  // first good one after it comes with the status that ends it (the values
  // of a round go out before the statuses).
  std::map<std::string, std::string> statusNow;
  std::map<std::string, qint64> goodValueAt; // while the fault still shows
  const std::map<std::string, std::string> statusOf = {
      {under("temperatur/Produkt"), under("temperatur/Produkt/status")},
      {under("waage/masse"), under("waage/status")}};
  int faultStatuses = 0; // the faults that began (a status is sent again
                         // now and then, before its expiry)
  for (const auto &m : subscriber->messages()) {
    const bool began = statusNow[m.topic] != m.payload;
    statusNow[m.topic] = m.payload;
    if (began && (m.payload == "over_range" || m.payload == "overload"))
      ++faultStatuses;
    for (const auto &[value, status] : statusOf)
      if (m.topic == status && goodValueAt.count(value)) {
        EXPECT_EQ(m.payload, "online") << value;
        EXPECT_LE(m.ms - goodValueAt[value], 200) << value;
        goodValueAt.erase(value);
      }
    const auto s = statusOf.find(m.topic);
    if (s == statusOf.end())
      continue;
    const std::string status = statusNow[s->second];
    if (status == "online" || status.empty())
      continue;
    EXPECT_FALSE(goodValueAt.count(m.topic))
        << m.topic << " \"" << m.payload << "\" while " << status;
    goodValueAt[m.topic] = m.ms;
  }
  EXPECT_TRUE(goodValueAt.empty());
  EXPECT_EQ(faultStatuses, 2);
}

} // namespace

// Two stations under one prefix started at the same moment, three pairs at
// once: their claims cross in flight, and in each pair exactly the one
// with the earlier claim publishes; the later one never says "verbunden".
TEST_F(StationMqtt, StationsStartingAtOnceLeaveThePrefixToTheEarlier) {
  ASSERT_NO_FATAL_FAILURE(startBroker());
  ASSERT_NO_FATAL_FAILURE(startStation(path("no-such.conf"), false));
  struct Pair {
    std::string prefix;
    std::unique_ptr<Kalvora> first, second;
    std::unique_ptr<mqtt::StationPublisher> firstPub, secondPub;
    bool secondEverConnected = false;
  };
  const auto status = [](const std::unique_ptr<Kalvora> &w) {
    return w->statusLine->partText(statusline::Slot::Mqtt);
  };
  Subscriber sub(broker->port(), "race/#");
  ASSERT_TRUE(run(5000, [&] { return sub.connected(); }));
  std::vector<Pair> pairs(3);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    Pair &p = pairs[i];
    p.prefix = "race/r" + std::to_string(i);
    const auto conf = [&](const char *pc) {
      const QString file =
          path(("race" + std::to_string(i) + pc + ".conf").c_str());
      writeFile(file,
                "[mqtt]\nenabled = yes\nhost = 127.0.0.1\nport = " +
                    QByteArray::number(broker->port()) +
                    "\ntopic_prefix = " + QByteArray::fromStdString(p.prefix) +
                    "\nclient_id = kalvostation-" + pc + "-" +
                    QByteArray::number(static_cast<int>(i)) + "\n",
                0644);
      return file;
    };
    p.first = std::make_unique<Kalvora>(serial::SystemPortFactory::instance(),
                                        lab::SystemClock::instance());
    p.second = std::make_unique<Kalvora>(serial::SystemPortFactory::instance(),
                                         lab::SystemClock::instance());
    const QString a = conf("pcA"), b = conf("pcB");
    // Back to back: the first's start time is earlier or, within the same
    // millisecond, its client id sorts first.
    p.firstPub = mqtt::startPublishing(*p.first, a);
    p.secondPub = mqtt::startPublishing(*p.second, b);
    ASSERT_TRUE(p.firstPub && p.secondPub);
  }
  const QString refused =
      QStringLiteral("MQTT: getrennt (Präfix schon belegt)");
  const auto decided = [&] {
    bool all = true;
    for (Pair &p : pairs) {
      p.secondEverConnected |=
          status(p.second).startsWith(QStringLiteral("MQTT: verbunden"));
      all = all &&
            status(p.first).startsWith(QStringLiteral("MQTT: verbunden")) &&
            status(p.second).startsWith(refused);
    }
    return all;
  };
  ASSERT_TRUE(run(15000, decided)) << [&] {
    std::string out;
    for (const Pair &p : pairs)
      out += p.prefix + ": " + status(p.first).toStdString() + " / " +
             status(p.second).toStdString() + "\n";
    return out;
  }();
  // Long enough for a later decision, were there one.
  run(3000, [&] {
    decided();
    return false;
  });
  int crossed = 0;
  for (const Pair &p : pairs) {
    EXPECT_TRUE(status(p.first).startsWith(QStringLiteral("MQTT: verbunden")))
        << p.prefix << ": " << status(p.first).toStdString();
    EXPECT_TRUE(status(p.second).startsWith(refused))
        << p.prefix << ": " << status(p.second).toStdString();
    EXPECT_FALSE(p.secondEverConnected) << p.prefix;
    // The claims the broker saw: the earlier one is the first's, and it
    // is the one that stands.
    std::set<std::string> claims;
    for (const auto &m : sub.messages())
      if (m.topic == p.prefix + "/station" && !m.payload.empty())
        claims.insert(m.payload);
    ASSERT_FALSE(claims.empty()) << p.prefix;
    EXPECT_NE(claims.begin()->find("kalvostation-pcA"), std::string::npos)
        << p.prefix << ": " << *claims.begin();
    crossed += claims.size() > 1;
    const auto now = sub.latest(p.prefix + "/station");
    EXPECT_TRUE(now && now->payload == *claims.begin()) << p.prefix;
    const auto online = sub.latest(p.prefix + "/status");
    EXPECT_TRUE(online && online->payload == mqtt::Online) << p.prefix;
  }
  std::cout << crossed << " of " << pairs.size()
            << " pairs claimed both (crossed in flight)\n";
}

// One retained claim, left by a station that died elsewhere or written by
// any client, with the status "online": taken over within the retry time
// of 5 s. A stray earlier claim that reaches a station that publishes
// does not silence it; one that its station keeps renewing does, and the
// station that gives way takes back what it said of itself.
TEST_F(StationMqtt, StaleClaimIsTakenOverAndAStrayOneSilencesNobody) {
  ASSERT_NO_FATAL_FAILURE(startBroker());
  subscriber =
      std::make_unique<Subscriber>(broker->port(), Prefix.toStdString() + "/#");
  ASSERT_TRUE(run(5000, [&] { return subscriber->connected(); }));
  const std::string forged =
      "2020-01-01T00:00:00.000Z otherpc pid 1 kalvostation-otherpc";
  subscriber->publish(under("station"), forged, true);
  subscriber->publish(statusTopic(), mqtt::Online, true);
  run(300);
  QElapsedTimer took;
  took.start();
  ASSERT_NO_FATAL_FAILURE(startStation(writeSettings(broker->port()), true));
  ASSERT_TRUE(run(10000,
                  [&] {
                    return mqttStatus().startsWith(
                        QStringLiteral("MQTT: verbunden"));
                  }))
      << mqttStatus().toStdString() << " / " << mqttDetails().toStdString();
  EXPECT_LT(took.elapsed(), 5000) << "the stale claim held it off";
  const auto claimIsOurs = [&] {
    const auto m = subscriber->latest(under("station"));
    return m &&
           m->payload.find(mqtt::hostName().toStdString() + " pid " +
                           std::to_string(::getpid())) != std::string::npos;
  };
  ASSERT_TRUE(run(3000, claimIsOurs));

  // Once more, written while it publishes: its claim goes back at once.
  run(3000);
  subscriber->publish(under("station"), forged, true);
  run(6000);
  EXPECT_TRUE(mqttStatus().startsWith(QStringLiteral("MQTT: verbunden")))
      << mqttStatus().toStdString();
  EXPECT_TRUE(claimIsOurs());
  EXPECT_EQ(subscriber->latest(statusTopic())->payload, mqtt::Online);
  ASSERT_TRUE(run(10000, [&] {
    return allPublished(*subscriber, mqtt::Online) &&
           subscriber->latest(under("pumpe/status"))->payload == mqtt::Online;
  })) << missing(*subscriber, mqtt::Online).join(", ").toStdString();

  // A live station renews an earlier claim: this one gives way, and its
  // last words are true.
  QTimer renew;
  QObject::connect(&renew, &QTimer::timeout, [&] {
    subscriber->publish(under("station"), forged, true);
  });
  renew.start(300);
  ASSERT_TRUE(run(10000, [&] {
    return mqttStatus().startsWith(
        QStringLiteral("MQTT: getrennt (Präfix schon belegt)"));
  })) << mqttStatus().toStdString();
  renew.stop();
  EXPECT_TRUE(mqttDetails().contains(QString::fromStdString(forged)))
      << mqttDetails().toStdString();
  run(1000);
  Subscriber late(broker->port(), Prefix.toStdString() + "/#");
  run(1500);
  const auto retained = late.latest();
  ASSERT_TRUE(retained.count(statusTopic()));
  EXPECT_EQ(retained.at(statusTopic()).payload, mqtt::Offline);
  for (const std::string &i : Instruments) {
    const auto it = retained.find(under(i + "/status"));
    EXPECT_TRUE(it == retained.end() || it->second.payload == mqtt::Offline)
        << i << ": " << it->second.payload;
  }
  EXPECT_FALSE(retained.count(under("state")))
      << retained.at(under("state")).payload;
}

// The MQTT page's broker rules, run by a real Mosquitto: the station's own
// user publishes under its prefix, any other client's claim there never
// reaches the broker's store, and the dashboard's user reads everything.
TEST_F(StationMqtt, PagesBrokerRulesKeepForeignClaimsOut) {
  QFile page(QStringLiteral(LABSUITE_MQTT_PAGE));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(page.readAll()).split('\n');
  const auto block = [&](const QString &first) {
    QByteArray out;
    const qsizetype at = lines.indexOf(QStringLiteral("    ") + first);
    for (qsizetype i = at; at >= 0 && i < lines.size(); ++i) {
      if (!lines[i].isEmpty() && !lines[i].startsWith(QStringLiteral("    ")))
        break;
      out += lines[i].mid(4).toUtf8() + '\n';
    }
    return out;
  };
  const QByteArray acl = block(QStringLiteral("# /etc/mosquitto/labsuite.acl"));
  ASSERT_TRUE(acl.contains("user reaktor1")) << "no ACL on the MQTT page";
  ASSERT_TRUE(block(QStringLiteral("listener 1883")).contains("acl_file"));
  ASSERT_TRUE(block(QStringLiteral("sudo mosquitto_passwd -c "
                                   "/etc/mosquitto/labsuite.passwd reaktor1"))
                  .contains("dashboard"));
  broker = std::make_unique<Broker>(
      dir.path(),
      Broker::Options{QStringLiteral("reaktor1"), QStringLiteral("pw1"), {}});
  broker->addUser(QStringLiteral("reaktor2"), QStringLiteral("pw2"));
  broker->addUser(QStringLiteral("dashboard"), QStringLiteral("pw3"));
  broker->setAcl(acl);
  QString error;
  ASSERT_TRUE(broker->start(error)) << error.toStdString();
  writeFile(path("mqtt.pw"), "pw1\n", 0600);
  const QString conf = path("acl.conf");
  writeFile(conf,
            "[mqtt]\nenabled = yes\nhost = 127.0.0.1\nport = " +
                QByteArray::number(broker->port()) +
                "\ntopic_prefix = labsuite/reaktor1\nusername = reaktor1\n"
                "password_file = mqtt.pw\nhomeassistant = yes\n",
            0644);
  Subscriber dashboard(
      broker->port(), "#",
      {QStringLiteral("dashboard"), QStringLiteral("pw3"), {}});
  ASSERT_NO_FATAL_FAILURE(startStation(conf, true));
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(
      run(15000,
          [&] {
            const auto m = dashboard.latest("labsuite/reaktor1/pumpe/status");
            return mqttStatus().startsWith(QStringLiteral("MQTT: verbunden")) &&
                   m && m->payload == mqtt::Online;
          }))
      << mqttStatus().toStdString() << " / " << mqttDetails().toStdString();
  ASSERT_TRUE(run(5000, [&] {
    int configs = 0;
    for (const auto &[topic, m] : dashboard.latest())
      configs += topic.rfind("homeassistant/", 0) == 0 && !m.payload.empty();
    return configs == 17;
  })) << "the station's Home Assistant configs";
  const std::string forged = "2020-01-01T00:00:00.000Z x pid 1 forger";
  {
    Subscriber other(broker->port(), "labsuite/#",
                     {QStringLiteral("reaktor2"), QStringLiteral("pw2"), {}});
    Subscriber reader(broker->port(), "labsuite/#",
                      {QStringLiteral("dashboard"), QStringLiteral("pw3"), {}});
    ASSERT_TRUE(
        run(5000, [&] { return other.connected() && reader.connected(); }));
    other.publish("labsuite/reaktor1/station", forged, true);
    reader.publish("labsuite/reaktor1/station", forged, true);
    other.publish("labsuite/reaktor1/status", mqtt::Offline, true);
    run(1500);
  }
  for (const auto &m : dashboard.messages())
    EXPECT_FALSE(
        m.payload == forged ||
        (m.topic == "labsuite/reaktor1/status" && m.payload == mqtt::Offline))
        << m.topic << " " << m.payload << " got through";
  EXPECT_TRUE(mqttStatus().startsWith(QStringLiteral("MQTT: verbunden")));
  Subscriber late(broker->port(), "labsuite/reaktor1/station",
                  {QStringLiteral("dashboard"), QStringLiteral("pw3"), {}});
  ASSERT_TRUE(run(3000, [&] {
    return late.latest("labsuite/reaktor1/station").has_value();
  }));
  EXPECT_NE(late.latest("labsuite/reaktor1/station")->payload, forged);
}

// Two users' stations on one PC under one prefix, started at once: each
// has its own lock and client id, and the claim on the broker lets
// exactly one of them publish.
TEST_F(StationMqtt, TwoUsersOnOnePcAsRootLeaveItToTheBrokerClaim) {
  NEEDS_ROOT("starts a second station as another user");
  // The normal user scripts/test-all.sh makes before its first pass.
  const char *named = std::getenv("LABSUITE_TEST_USER");
  const std::string user = named && *named ? named : "labtest";
  if (!::getpwnam(user.c_str()))
    CANNOT_RUN_HERE("no user " + user +
                    " to start the second station as (scripts/test-all.sh "
                    "makes it; LABSUITE_TEST_USER names another)");
  ASSERT_NO_FATAL_FAILURE(startBroker());
  // The other user's folders, its own (the test's folder is root's alone).
  QTemporaryDir other(QStringLiteral("/tmp/labsuite-labtest-XXXXXX"));
  ASSERT_TRUE(other.isValid());
  const QByteArray conf = "[mqtt]\nenabled = yes\nhost = 127.0.0.1\nport = " +
                          QByteArray::number(broker->port()) +
                          "\ntopic_prefix = " + Prefix.toUtf8() + "\n";
  for (const QString &base : {dir.path(), other.path()}) {
    ASSERT_TRUE(QDir(base).mkpath(QStringLiteral("config/labsuite")));
    writeFile(base + QStringLiteral("/config/labsuite/station.conf"), conf,
              0644);
  }
  ASSERT_EQ(
      std::system(
          ("chown -R " + user + ": " + other.path().toStdString()).c_str()),
      0);
  subscriber =
      std::make_unique<Subscriber>(broker->port(), Prefix.toStdString() + "/#");
  ASSERT_TRUE(run(5000, [&] { return subscriber->connected(); }));
  QStringList noPorts;
  for (int n : {1, 3, 4, 7, 8})
    noPorts << QStringLiteral("COM%1=/nonexistent/labsuite-tty").arg(n);
  const auto envFor = [&](const QString &base) {
    return QStringList{QStringLiteral("HOME=") + base,
                       QStringLiteral("XDG_CONFIG_HOME=") + base +
                           QStringLiteral("/config"),
                       QStringLiteral("XDG_CACHE_HOME=") + base +
                           QStringLiteral("/cache"),
                       QStringLiteral("TMPDIR=") + base,
                       QStringLiteral("QT_QPA_PLATFORM=offscreen")} +
           noPorts;
  };
  QProcess asRoot, asLabtest;
  asRoot.start(QStringLiteral("env"),
               envFor(dir.path()) + QStringList{KALVOSTATION_BINARY});
  asLabtest.start(QStringLiteral("runuser"),
                  QStringList{QStringLiteral("-u"),
                              QString::fromStdString(user),
                              QStringLiteral("--"), QStringLiteral("env")} +
                      envFor(other.path()) + QStringList{KALVOSTATION_BINARY});
  ASSERT_TRUE(asRoot.waitForStarted(5000) && asLabtest.waitForStarted(5000));
  QString rootErr, labtestErr;
  const auto decided = [&] {
    rootErr += QString::fromLocal8Bit(asRoot.readAllStandardError());
    labtestErr += QString::fromLocal8Bit(asLabtest.readAllStandardError());
    const auto said = [](const QString &err, const char *what) {
      return err.contains(QString::fromUtf8(what));
    };
    return (said(rootErr, "MQTT: verbunden") &&
            said(labtestErr, "Präfix schon belegt")) ||
           (said(labtestErr, "MQTT: verbunden") &&
            said(rootErr, "Präfix schon belegt"));
  };
  const bool ok = run(20000, decided);
  run(2000, [&] {
    decided();
    return false;
  });
  // The station itself as labtest: runuser's child (env became it).
  const auto stationPid = [](const QProcess &p) {
    QFile children(
        QStringLiteral("/proc/%1/task/%1/children").arg(p.processId()));
    if (!children.open(QIODevice::ReadOnly))
      return qint64(0);
    return children.readAll().trimmed().split(' ').value(0).toLongLong();
  };
  const qint64 labtestStation = stationPid(asLabtest);
  for (QProcess *p : {&asRoot})
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
  if (labtestStation > 0)
    ::kill(static_cast<pid_t>(labtestStation), SIGTERM);
  asRoot.waitForFinished(5000);
  asLabtest.waitForFinished(5000);
  rootErr += QString::fromLocal8Bit(asRoot.readAllStandardError());
  labtestErr += QString::fromLocal8Bit(asLabtest.readAllStandardError());
  ASSERT_TRUE(ok) << "root: " << rootErr.toStdString()
                  << "\nlabtest: " << labtestErr.toStdString();
  const bool rootWon = rootErr.contains(QStringLiteral("MQTT: verbunden"));
  EXPECT_FALSE(rootWon && labtestErr.contains(QStringLiteral("verbunden")));
  EXPECT_FALSE(!rootWon && rootErr.contains(QStringLiteral("verbunden")));
  // The one refused names the other's claim from the broker, not a lock.
  const QString &refused = rootWon ? labtestErr : rootErr;
  EXPECT_FALSE(refused.contains(QStringLiteral("auf diesem Rechner")))
      << refused.toStdString();
  EXPECT_TRUE(refused.contains(
      QStringLiteral("-") +
      (rootWon ? QStringLiteral("root") : QStringLiteral("labtest")) +
      QStringLiteral("-test_station")))
      << refused.toStdString();
  EXPECT_FALSE(broker->log().contains(QStringLiteral("already connected")));
}

// The plain parts of live value publishing: the settings file, the
// password file's guard, topics and payloads, and what the station says
// about its connection.
#include "kalvostation/links/sensorfault.h"
#include "kalvostation/mqtt/brokerlink.h"
#include "kalvostation/mqtt/claim.h"
#include "kalvostation/mqtt/discovery.h"
#include "kalvostation/mqtt/payload.h"
#include "kalvostation/mqtt/report.h"
#include "kalvostation/mqtt/settings.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <clocale>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mqtt::SettingsResult parse(const QString &text) {
  return mqtt::parseSettings(text, QStringLiteral("/etc/lab"),
                             QStringLiteral("labpc"), QStringLiteral("chem"));
}

TEST(MqttSettings, OffUnlessTheFileSwitchesItOn) {
  for (const char *text : {
           "",
           "[ports]\nenabled = yes\nhost = x\n", // another section's keys
           "[mqtt]\nhost = broker\n",
           "[mqtt]\nenabled = no\nhost = broker\n",
       }) {
    const mqtt::SettingsResult r = parse(QString::fromUtf8(text));
    EXPECT_FALSE(r.settings.enabled) << text;
    EXPECT_FALSE(r.usable()) << text;
  }
}

TEST(MqttSettings, FullSectionWithDefaultsFilledIn) {
  const mqtt::SettingsResult r = parse(QStringLiteral(
      "# station\n[other]\nport = 1\n\n[MQTT]\n enabled = ja \n"
      "host = broker.lab\nusername = \"station 3\"\n"
      "password_file = secret/pw\ntls = yes\nca_file = /etc/ssl/lab-ca.pem\n"
      "topic_prefix = lab/r3/\ninterval = 0.25\n; comment\n[later]\nx = y\n"));
  ASSERT_TRUE(r.usable()) << r.problems.join('|').toStdString();
  const mqtt::Settings &s = r.settings;
  EXPECT_EQ(s.host, "broker.lab");
  EXPECT_EQ(s.port, 8883);                                 // TLS without a port
  EXPECT_EQ(s.clientId, "kalvostation-labpc-chem-lab_r3"); // host, user, prefix
  EXPECT_EQ(s.username, "station 3");
  EXPECT_EQ(s.passwordFile, "/etc/lab/secret/pw"); // beside the file
  EXPECT_TRUE(s.tls);
  EXPECT_TRUE(s.tlsVerify); // unless turned off explicitly
  EXPECT_EQ(s.caFile, "/etc/ssl/lab-ca.pem");
  EXPECT_EQ(s.topicPrefix, "lab/r3");
  EXPECT_EQ(s.intervalMs, 250);

  const mqtt::SettingsResult plain =
      parse(QStringLiteral("[mqtt]\nenabled=1\nhost=::1\n"));
  ASSERT_TRUE(plain.usable());
  EXPECT_EQ(plain.settings.port, 1883);
  EXPECT_FALSE(plain.settings.tls);
  EXPECT_EQ(plain.settings.intervalMs, 500); // 2 per second per value
  EXPECT_EQ(plain.settings.topicPrefix, "labsuite/kalvostation");
  EXPECT_EQ(plain.settings.clientId,
            "kalvostation-labpc-chem-labsuite_kalvostation");
  EXPECT_EQ(plain.settings.fullStateS, 60);
  EXPECT_TRUE(plain.settings.jsonState);
  EXPECT_FALSE(plain.settings.discovery);
  EXPECT_EQ(plain.settings.discoveryPrefix, "homeassistant");

  const mqtt::SettingsResult more = parse(QStringLiteral(
      "[mqtt]\nenabled=1\nhost=h\nclient_id = mine\nfull_state_interval = 0\n"
      "json_state = no\nhomeassistant = yes\ndiscovery_prefix = ha/\n"));
  ASSERT_TRUE(more.usable()) << more.problems.join('|').toStdString();
  EXPECT_EQ(more.settings.clientId, "mine"); // as given, whatever the prefix
  EXPECT_EQ(more.settings.fullStateS, 0);    // on change only
  EXPECT_FALSE(more.settings.jsonState);
  EXPECT_TRUE(more.settings.discovery);
  EXPECT_EQ(more.settings.discoveryPrefix, "ha");

  const mqtt::SettingsResult off = parse(QStringLiteral(
      "[mqtt]\nenabled=1\nhost=h\ntls=1\nport=9000\ntls_verify=no\n"));
  ASSERT_TRUE(off.usable());
  EXPECT_EQ(off.settings.port, 9000);
  EXPECT_FALSE(off.settings.tlsVerify);
}

TEST(MqttSettings, MistakesKeepItOffAndNameTheLine) {
  struct Case {
    const char *body;
    const char *problem;
  };
  for (const Case &c : {
           Case{"port = 0\n", "Zeile 4: port"},
           Case{"port = 1883x\n", "Zeile 4: port"},
           Case{"tls = vielleicht\n", "Zeile 4: tls"},
           Case{"tls_verfy = no\n", "unbekannter Name \"tls_verfy\""},
           Case{"interval = 0,5\n", "Zeile 4: interval"}, // "." only
           Case{"interval = 0.01\n", "Zeile 4: interval"},
           Case{"just text\n", "Zeile 4:"},
           Case{"password_file = pw\n", "password_file ohne username"},
           Case{"ca_file = ca.pem\n", "ca_file ohne tls"},
           Case{"topic_prefix = lab/#\n", "topic_prefix"},
           Case{"host =\n", "host fehlt"},
           Case{"full_state_interval = -1\n", "Zeile 4: full_state_interval"},
           Case{"full_state_interval = 1.5\n", "Zeile 4: full_state_interval"},
           Case{"homeassistant = vielleicht\n", "Zeile 4: homeassistant"},
           Case{"discovery_prefix = ha/+\n", "discovery_prefix"},
       }) {
    const mqtt::SettingsResult r =
        parse(QStringLiteral("[mqtt]\nenabled = yes\nhost = b\n") + c.body);
    EXPECT_FALSE(r.usable()) << c.body;
    EXPECT_TRUE(r.problems.join('|').contains(QString::fromUtf8(c.problem)))
        << c.body << " -> " << r.problems.join('|').toStdString();
  }
}

class PasswordFile : public ::testing::Test {
protected:
  // A new file each time: one left at 0400 cannot be opened for writing
  // again, except by root.
  QString write(const QByteArray &content, mode_t mode) {
    const QString path = dir.filePath(QStringLiteral("pw%1").arg(++written));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
  }
  QTemporaryDir dir;
  int written = 0;
};

TEST_F(PasswordFile, ReadOnlyWhenOnlyItsOwnerMayReadIt) {
  const QByteArray secret = "s3cr3t-Pa55";
  for (mode_t ok : {0600, 0400}) {
    const mqtt::PasswordResult r =
        mqtt::readPasswordFile(write(secret + "\n", ok));
    EXPECT_TRUE(r.problem.isEmpty()) << r.problem.toStdString();
    EXPECT_EQ(r.password, secret.toStdString()); // without the line end
  }
  EXPECT_EQ(mqtt::readPasswordFile(write(secret + "\r\nrest", 0600)).password,
            secret.toStdString());
  for (mode_t bad : {0640, 0604, 0644, 0660, 0606}) {
    const mqtt::PasswordResult r = mqtt::readPasswordFile(write(secret, bad));
    EXPECT_TRUE(r.password.empty()) << std::oct << bad;
    EXPECT_TRUE(r.problem.contains(QStringLiteral("chmod 600")))
        << r.problem.toStdString();
    EXPECT_FALSE(r.problem.contains(QString::fromLatin1(secret)));
  }
  EXPECT_FALSE(mqtt::readPasswordFile(write("", 0600)).problem.isEmpty());
  EXPECT_FALSE(mqtt::readPasswordFile(dir.filePath(QStringLiteral("none")))
                   .problem.isEmpty());
  EXPECT_FALSE(
      mqtt::readPasswordFile(dir.path()).problem.isEmpty()); // a folder
}

// station.conf, the password file and the CA file it names: whatever
// stands under their names, the station learns at once which file it is
// and why it cannot be read, and publishing stays off.
TEST(MqttFiles, NamesThatHoldNoReadableFileAreRefusedAtOnce) {
  QTemporaryDir dir;
  const auto names = testsupport::hostileNames(dir, QStringLiteral("x.conf"));
  for (const auto &h : names) {
    QElapsedTimer t;
    t.start();
    const mqtt::SettingsResult s =
        mqtt::readSettingsFile(h.path, QStringLiteral("id"));
    EXPECT_TRUE(s.settings.enabled) << h.what; // so that the station says it
    EXPECT_FALSE(s.usable()) << h.what;
    const QString settingsProblem = s.fileProblem;
    const QString password = mqtt::readPasswordFile(h.path).problem;
    const QString ca = mqtt::caFileProblem(h.path);
    EXPECT_LT(t.elapsed(), 1000) << h.what;
    for (const QString &problem : {settingsProblem, password, ca}) {
      EXPECT_TRUE(problem.contains(h.path)) << h.what;
      EXPECT_TRUE(problem.contains(h.reasonPart))
          << h.what << ": " << problem.toStdString();
    }
    EXPECT_TRUE(password.startsWith(QStringLiteral("Passwortdatei ")))
        << h.what;
    EXPECT_TRUE(ca.startsWith(QStringLiteral("CA-Datei "))) << h.what;
  }
  // A missing station.conf is no problem: publishing is simply off.
  const mqtt::SettingsResult none = mqtt::readSettingsFile(
      dir.filePath(QStringLiteral("none.conf")), QStringLiteral("id"));
  EXPECT_FALSE(none.settings.enabled);
  EXPECT_TRUE(none.problems.isEmpty());
  // A readable CA file is handed on; one beyond the bound is not.
  const QString ca = dir.filePath(QStringLiteral("ca.pem"));
  {
    QFile f(ca);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("-----BEGIN CERTIFICATE-----\n");
  }
  EXPECT_TRUE(mqtt::caFileProblem(ca).isEmpty());
  ASSERT_TRUE(QFile::resize(ca, mqtt::MaxCaFileBytes + 1));
  EXPECT_TRUE(mqtt::caFileProblem(ca).contains(QStringLiteral("größer")));
  // A settings file of several MB is no settings file.
  const QString big = dir.filePath(QStringLiteral("big.conf"));
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[mqtt]\nenabled = yes\n");
  }
  ASSERT_TRUE(QFile::resize(big, mqtt::MaxSettingsBytes + 1));
  EXPECT_TRUE(mqtt::readSettingsFile(big, QStringLiteral("id"))
                  .fileProblem.contains(QStringLiteral("größer")));
}

TEST_F(PasswordFile, RefusedWhenAnotherUserOwnsIt) {
  // Root gives a file of its own away; a normal user takes one of root's
  // that anyone may read (the owner is checked before the rights).
  QString path = QStringLiteral("/etc/passwd");
  if (::geteuid() == 0) {
    path = write("secret", 0600);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
  } else {
    struct stat st {};
    ASSERT_EQ(::stat("/etc/passwd", &st), 0);
    ASSERT_EQ(st.st_uid, 0u);
  }
  const mqtt::PasswordResult r = mqtt::readPasswordFile(path);
  EXPECT_TRUE(r.password.empty());
  EXPECT_TRUE(r.problem.contains(QStringLiteral("gehört nicht")))
      << r.problem.toStdString();
}

TEST(MqttPayload, NumbersAlwaysWithADotWhateverTheLocale) {
  struct Case {
    double value;
    const char *text;
  };
  const std::vector<Case> cases = {
      {21.4, "21.4"},
      {-49.155, "-49.155"},
      {0.0, "0"},
      {-0.0, "0"},
      {3.333, "3.333"},
      {0.1 + 0.2, "0.3"}, // 15 significant digits
      {1234567.0, "1234567"},
      {1e16, "1e+16"},
      {0.0001, "0.0001"},
      {1e-5, "1e-05"},
      {-32768, "-32768"},
  };
  // The C library's locale as the program has it under German settings:
  // a printf-based form would write "21,4" here.
  const std::string oldC = std::setlocale(LC_ALL, nullptr);
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  const QLocale oldQ;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  for (const Case &c : cases)
    EXPECT_EQ(mqtt::numberText(c.value), c.text) << c.value;
  std::setlocale(LC_ALL, oldC.c_str());
  QLocale::setDefault(oldQ);
  if (!german)
    std::cout << "de_DE.UTF-8 is not installed; checked in the C locale only\n";

  char buf[mqtt::NumberTextSize];
  EXPECT_EQ(mqtt::formatNumber(std::numeric_limits<double>::quiet_NaN(), buf),
            0u);
  EXPECT_EQ(mqtt::formatNumber(std::numeric_limits<double>::infinity(), buf),
            0u);
  EXPECT_GT(mqtt::formatNumber(-1.2345678901234567e-300, buf), 0u);
}

TEST(MqttPayload, TopicsOnePerValueUnderThePrefix) {
  const std::array<QString, 8> names = {
      QStringLiteral("S:Reaktor"),   QStringLiteral("Edukt"),
      QStringLiteral("Reaktor"),     QStringLiteral("Produkt"),
      QStringLiteral("Kühlung-ein"), QStringLiteral("Kühlung-aus"),
      QStringLiteral("Verdampfer"),  QStringLiteral("Kupplung")};
  const std::vector<std::string> t =
      mqtt::valueTopics(QStringLiteral("lab/r3"), names);
  const std::vector<std::string> expected = {"lab/r3/temperatur/S_Reaktor",
                                             "lab/r3/temperatur/Edukt",
                                             "lab/r3/temperatur/Reaktor",
                                             "lab/r3/temperatur/Produkt",
                                             "lab/r3/temperatur/Kuehlung-ein",
                                             "lab/r3/temperatur/Kuehlung-aus",
                                             "lab/r3/temperatur/Verdampfer",
                                             "lab/r3/temperatur/Kupplung",
                                             "lab/r3/pumpe/drehzahl",
                                             "lab/r3/pumpe/motorstrom",
                                             "lab/r3/pumpe/rampenstufe",
                                             "lab/r3/cori/fluss",
                                             "lab/r3/druck",
                                             "lab/r3/waage/masse",
                                             "lab/r3/waage/massenstrom",
                                             "lab/r3/protokoll/aktiv",
                                             "lab/r3/protokoll/sampleid"};
  EXPECT_EQ(t, expected);
  EXPECT_EQ(mqtt::statusTopic(QStringLiteral("lab/r3")), "lab/r3/status");
  EXPECT_EQ(
      mqtt::instrumentStatusTopics(QStringLiteral("lab/r3")),
      (std::vector<std::string>{"lab/r3/temperatur/status",
                                "lab/r3/pumpe/status", "lab/r3/cori/status",
                                "lab/r3/druck/status", "lab/r3/waage/status"}));
  // Characters with a meaning in topics never reach one.
  EXPECT_EQ(mqtt::topicSegment(QStringLiteral("a/b+c#d e")), "a_b_c_d_e");
  EXPECT_EQ(mqtt::topicSegment(QStringLiteral("Größe")), "Groesse");
  EXPECT_EQ(mqtt::topicSegment(QString()), "_");
}

TEST(MqttPayload, NothingForValuesNotReadYet) {
  mqtt::Snapshot s;
  std::string out = "stale";
  for (std::size_t i = 0; i < mqtt::ProtokollAktiv; ++i) {
    if (i != mqtt::Rampenstufe) { // 0 is the station's step from the start
      EXPECT_FALSE(mqtt::payloadOf(s, i, out)) << i;
    }
  }
  ASSERT_TRUE(mqtt::payloadOf(s, mqtt::ProtokollAktiv, out));
  EXPECT_EQ(out, "0");
  ASSERT_TRUE(mqtt::payloadOf(s, mqtt::ProtokollSampleId, out));
  EXPECT_EQ(out, ""); // clears the retained sample id

  s.temperatures[2] = 81.25;
  s.drehzahl = -300;
  s.masse = -12.5;
  s.rampenstufe = 7;
  s.logging = true;
  s.sampleId = QStringLiteral("Probe-ä1");
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {mqtt::Temperature1 + 2, "81.25"},
      {mqtt::Drehzahl, "-300"},
      {mqtt::Masse, "-12.5"},
      {mqtt::Rampenstufe, "7"},
      {mqtt::ProtokollAktiv, "1"},
      {mqtt::ProtokollSampleId, "Probe-\xC3\xA4"
                                "1"}};
  for (const auto &[value, text] : expected) {
    ASSERT_TRUE(mqtt::payloadOf(s, value, out)) << value;
    EXPECT_EQ(out, text) << value;
  }
  EXPECT_FALSE(mqtt::payloadOf(s, mqtt::Temperature1, out));
}

TEST(MqttSettings, DefaultClientIdDiffersPerPrefixHostAndUser) {
  const QString a = mqtt::defaultClientId("pc1", "labsuite/reaktor1", "chem");
  EXPECT_EQ(a, "kalvostation-pc1-chem-labsuite_reaktor1");
  EXPECT_NE(a, mqtt::defaultClientId("pc1", "labsuite/reaktor2", "chem"));
  EXPECT_NE(a, mqtt::defaultClientId("pc2", "labsuite/reaktor1", "chem"));
  EXPECT_NE(a, mqtt::defaultClientId("pc1", "labsuite/reaktor1", "root"));
}

// A prefix is checked when read: one the broker would drop, take apart or
// spread over other topics keeps publishing off, with the reason.
TEST(MqttSettings, TopicPrefixesThatNoBrokerTakesAreRefusedWithTheReason) {
  struct Case {
    QString prefix;
    const char *reason; // nullptr: taken
  };
  const QString nul = QStringLiteral("lab") + QChar(0) + QStringLiteral("r1");
  const std::vector<Case> cases = {
      {QStringLiteral("lab/reaktor1"), nullptr},
      {QStringLiteral("Kühlung/Reaktor 1"), nullptr}, // UTF-8 and spaces
      {QString(200, QLatin1Char('a')), nullptr},
      {QString(201, QLatin1Char('a')), "länger als 200 Zeichen"},
      {QString(70000, QLatin1Char('a')), "länger als 200 Zeichen"},
      {nul, "NUL"},
      {QStringLiteral("lab\tr1"), "Steuerzeichen (U+0009)"},
      {QStringLiteral("lab\x1br1"), "Steuerzeichen (U+001B)"},
      {QStringLiteral("lab") + QChar(0x7f), "Steuerzeichen (U+007F)"},
      {QStringLiteral("lab") + QChar(0x85) + QStringLiteral("r1"),
       "Steuerzeichen (U+0085)"},
      {QStringLiteral("lab/+/r1"), "\"+\""},
      {QStringLiteral("lab/#"), "\"#\""},
      {QStringLiteral("$SYS/lab"), "beginnt mit \"$\""},
      {QStringLiteral("$lab"), "beginnt mit \"$\""},
      {QStringLiteral("/lab"), "leere Ebene"},
      {QStringLiteral("lab//r1"), "leere Ebene"},
      {QString(), "ist leer"},
  };
  for (const Case &c : cases) {
    const QString why = mqtt::topicPrefixProblem(c.prefix);
    if (!c.reason) {
      EXPECT_TRUE(why.isEmpty())
          << c.prefix.toStdString() << ": " << why.toStdString();
      continue;
    }
    EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason)))
        << c.prefix.left(40).toStdString() << ": " << why.toStdString();
    // Read from the file: publishing stays off and the status line's text
    // names the setting and the reason.
    const mqtt::SettingsResult r = parse(
        QStringLiteral("[mqtt]\nenabled = yes\nhost = b\ntopic_prefix = ") +
        c.prefix + QStringLiteral("\n"));
    EXPECT_FALSE(r.usable()) << c.prefix.left(40).toStdString();
    const QString all = r.problems.join(QLatin1Char('|'));
    EXPECT_TRUE(all.contains(QStringLiteral("topic_prefix")) &&
                all.contains(QString::fromUtf8(c.reason)))
        << c.prefix.left(40).toStdString() << " -> " << all.toStdString();
  }
  // Bytes that are no UTF-8, as they stand in a file.
  EXPECT_TRUE(mqtt::topicPrefixProblem(QString::fromUtf8("lab/\xff\xfe"))
                  .contains(QStringLiteral("UTF-8")));
  // The discovery prefix by the same rules.
  EXPECT_FALSE(parse(QStringLiteral("[mqtt]\nenabled = yes\nhost = b\n"
                                    "discovery_prefix = $ha\n"))
                   .usable());
}

// The claim's rule, from the claims and statuses a station reads in each
// phase of its connection to the decision it takes.
TEST(MqttClaim, RuleDecidesFromTheClaimsRead) {
  using mqtt::ClaimEvent;
  using mqtt::ClaimPhase;
  using mqtt::ClaimStep;
  using ms = std::chrono::milliseconds;
  const auto claimAt = [](int h, int m, const char *host, qint64 pid) {
    return mqtt::stationClaim(
        QDateTime(QDate(2026, 12, 20), QTime(h, m), QTimeZone::utc()),
        QString::fromLatin1(host), pid,
        QStringLiteral("kalvostation-%1").arg(QLatin1String(host)));
  };
  EXPECT_EQ(claimAt(8, 0, "pc1", 4711),
            "2026-12-20T08:00:00.000Z pc1 pid 4711 kalvostation-pc1");
  const std::string own = claimAt(9, 0, "pc1", 100); // this station
  const std::string earlier = claimAt(8, 0, "pc2", 7);
  const std::string later = claimAt(10, 0, "pc2", 7);
  const std::string sameTimeBefore = claimAt(9, 0, "pc0", 7); // host sorts
  const std::string sameTimeAfter = claimAt(9, 0, "pc9", 7);
  const std::string hereAlive = claimAt(8, 0, "pc1", 200);
  const std::string hereDead = claimAt(8, 0, "pc1", 300);
  const auto running = [](qint64 pid) { return pid == 100 || pid == 200; };
  struct Case {
    const char *what;
    ClaimPhase phase;
    ClaimEvent event;
    std::string claim, status;
    ms inPhase;
    int repeats;
    ClaimStep step;
    std::optional<ms> sinceEcho = {}; // Claiming: ours came back then
  };
  const ms zero{0}, soon{1000};
  const ms stale = mqtt::ClaimStaleAfter, late = mqtt::ClaimContest + soon;
  const std::vector<Case> cases = {
      // What the broker kept when the station connects.
      {"nobody claims", ClaimPhase::Reading, ClaimEvent::Retained, "", "online",
       zero, 1, ClaimStep::Claim},
      {"an earlier one, its will came or it is just claiming",
       ClaimPhase::Reading, ClaimEvent::Retained, earlier, "offline", zero, 1,
       ClaimStep::Watch},
      {"an earlier one without any status", ClaimPhase::Reading,
       ClaimEvent::Retained, earlier, "", zero, 1, ClaimStep::Watch},
      {"a later one just claiming: crossing", ClaimPhase::Reading,
       ClaimEvent::Retained, later, "", zero, 1, ClaimStep::Claim},
      {"a later one whose will came", ClaimPhase::Reading, ClaimEvent::Retained,
       later, "offline", zero, 1, ClaimStep::Claim},
      {"a later one, online", ClaimPhase::Reading, ClaimEvent::Retained, later,
       "online", zero, 1, ClaimStep::Watch},
      {"our own, from before a lost connection", ClaimPhase::Reading,
       ClaimEvent::Retained, own, "online", zero, 1, ClaimStep::Claim},
      {"a dead process on this host", ClaimPhase::Reading, ClaimEvent::Retained,
       hereDead, "online", zero, 1, ClaimStep::Claim},
      {"a live process on this host", ClaimPhase::Reading, ClaimEvent::Retained,
       hereAlive, "online", zero, 1, ClaimStep::Watch},
      {"another host's, online", ClaimPhase::Reading, ClaimEvent::Retained,
       earlier, "online", zero, 1, ClaimStep::Watch},
      // Watching it: renewed is held, unrenewed is stale.
      {"renewed by its owner", ClaimPhase::Watching, ClaimEvent::Claim, earlier,
       "", soon, 1, ClaimStep::Yield},
      {"another station claims, earlier than ours", ClaimPhase::Watching,
       ClaimEvent::Claim, sameTimeBefore, "", soon, 1, ClaimStep::Yield},
      {"another station claims, later than ours: crossing",
       ClaimPhase::Watching, ClaimEvent::Claim, later, "", soon, 1,
       ClaimStep::Claim},
      {"cleared by its owner's end", ClaimPhase::Watching, ClaimEvent::Claim,
       "", "", soon, 1, ClaimStep::Claim},
      {"its owner's will", ClaimPhase::Watching, ClaimEvent::Status, "",
       "offline", soon, 1, ClaimStep::Claim},
      {"its owner says online", ClaimPhase::Watching, ClaimEvent::Status, "",
       "online", soon, 1, ClaimStep::Yield},
      {"not renewed yet", ClaimPhase::Watching, ClaimEvent::Tick, earlier, "",
       stale - ms(1), 1, ClaimStep::Wait},
      {"not renewed for three intervals: stale", ClaimPhase::Watching,
       ClaimEvent::Tick, earlier, "", stale, 1, ClaimStep::Claim},
      // Claims crossing in flight: the earlier start stays.
      {"ours came back: it settles first", ClaimPhase::Claiming,
       ClaimEvent::Claim, own, "", soon, 1, ClaimStep::Wait},
      {"ours back, not settled", ClaimPhase::Claiming, ClaimEvent::Tick, "", "",
       mqtt::ClaimEchoWait + soon, 1, ClaimStep::Wait,
       mqtt::ClaimSettle - ms(1)},
      {"ours back and settled", ClaimPhase::Claiming, ClaimEvent::Tick, "", "",
       mqtt::ClaimSettle, 1, ClaimStep::Publish, mqtt::ClaimSettle},
      {"crossing, the other is earlier", ClaimPhase::Claiming,
       ClaimEvent::Claim, earlier, "", soon, 1, ClaimStep::Yield},
      {"crossing, the other is later", ClaimPhase::Claiming, ClaimEvent::Claim,
       later, "", soon, 1, ClaimStep::Wait},
      {"equal start, the other's host sorts first", ClaimPhase::Claiming,
       ClaimEvent::Claim, sameTimeBefore, "", soon, 1, ClaimStep::Yield},
      {"equal start, ours sorts first", ClaimPhase::Claiming, ClaimEvent::Claim,
       sameTimeAfter, "", soon, 1, ClaimStep::Wait},
      {"cleared while ours travels", ClaimPhase::Claiming, ClaimEvent::Claim,
       "", "", soon, 1, ClaimStep::Reassert},
      {"never comes back: a write-only broker", ClaimPhase::Claiming,
       ClaimEvent::Tick, "", "", mqtt::ClaimEchoWait, 1, ClaimStep::Publish},
      // Reaching a station that publishes already.
      {"just published, an earlier one crossed", ClaimPhase::Publishing,
       ClaimEvent::Claim, earlier, "", soon, 1, ClaimStep::Yield},
      {"just published, a later one crossed", ClaimPhase::Publishing,
       ClaimEvent::Claim, later, "", soon, 1, ClaimStep::Reassert},
      {"an earlier stray claim later on", ClaimPhase::Publishing,
       ClaimEvent::Claim, earlier, "", late, 1, ClaimStep::Reassert},
      {"an earlier claim, written a second time", ClaimPhase::Publishing,
       ClaimEvent::Claim, earlier, "", late, 2, ClaimStep::Reassert},
      {"an earlier claim its station keeps renewing", ClaimPhase::Publishing,
       ClaimEvent::Claim, earlier, "", late, mqtt::ClaimRepeatsToYield,
       ClaimStep::Yield},
      {"a later claim, again and again", ClaimPhase::Publishing,
       ClaimEvent::Claim, later, "", late, 10, ClaimStep::Reassert},
      {"our own renewal", ClaimPhase::Publishing, ClaimEvent::Claim, own, "",
       late, 1, ClaimStep::Wait},
      {"our claim cleared by another", ClaimPhase::Publishing,
       ClaimEvent::Claim, "", "", late, 1, ClaimStep::Reassert},
      {"a stray offline", ClaimPhase::Publishing, ClaimEvent::Status, "",
       "offline", late, 1, ClaimStep::Reassert},
      {"our own online", ClaimPhase::Publishing, ClaimEvent::Status, "",
       "online", late, 1, ClaimStep::Wait},
  };
  for (const Case &c : cases) {
    mqtt::ClaimInput in;
    in.phase = c.phase;
    in.event = c.event;
    in.own = own;
    in.claim = c.claim;
    in.status = c.status;
    in.watched = earlier; // what the Watching cases watch
    in.inPhase = c.inPhase;
    in.repeats = c.repeats;
    in.echoed = c.sinceEcho.has_value();
    in.sinceEcho = c.sinceEcho.value_or(zero);
    EXPECT_EQ(static_cast<int>(mqtt::decideClaim(in, "pc1", running)),
              static_cast<int>(c.step))
        << c.what;
  }
  // The start time compares as time: 10:00 at +01:00 is before 09:59:59.999
  // UTC.
  const std::string at0959 = mqtt::stationClaim(
      QDateTime(QDate(2026, 12, 20), QTime(9, 59, 59, 999), QTimeZone::utc()),
      "aaa", 1, "a");
  const std::string at0900 = mqtt::stationClaim(
      QDateTime(QDate(2026, 12, 20), QTime(10, 0), QTimeZone(3600)), "zzz", 9,
      "z");
  EXPECT_TRUE(mqtt::claimEarlier(at0900, at0959));
  EXPECT_FALSE(mqtt::claimEarlier(at0959, at0900));
  // Three renewals fit into the time after which a claim is stale.
  EXPECT_EQ(mqtt::ClaimStaleAfter, 3 * mqtt::ClaimRenewal);
}

// Where the link's lock lies: only in a folder of this user's own that no
// one else may write, never through a link.
class MqttLock : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"})
      saved.emplace_back(name, qgetenv(name));
    qputenv("TMPDIR", QFile::encodeName(path("tmp")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(path("cache")));
    ASSERT_TRUE(QDir().mkpath(path("tmp")));
  }
  void TearDown() override {
    for (const auto &[name, value] : saved)
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
  }
  QString path(const QString &name) const { return dir.filePath(name); }
  QString makeFolder(const QString &name, mode_t mode) {
    const QString p = path(name);
    EXPECT_TRUE(QDir().mkpath(p));
    EXPECT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
    return p;
  }
  static QString uidFolder(const QString &tmp) {
    return tmp + QStringLiteral("/labsuite-") + QString::number(::geteuid());
  }
  QTemporaryDir dir;
  std::vector<std::pair<const char *, QByteArray>> saved;
};

TEST_F(MqttLock, FolderOnlyThisUserMayWrite) {
  const QString own = makeFolder(QStringLiteral("run"), 0700);
  const QString open = makeFolder(QStringLiteral("run-open"), 0755);
  ASSERT_EQ(::symlink(QFile::encodeName(own).constData(),
                      QFile::encodeName(path("run-link")).constData()),
            0);
  const QString tmp = path(QStringLiteral("tmp"));
  struct Case {
    QByteArray runtime; // XDG_RUNTIME_DIR; empty: unset
    QString want;
  };
  for (const Case &c : {
           Case{QFile::encodeName(own), own},
           Case{QFile::encodeName(open), uidFolder(tmp)}, // others may read
           Case{QFile::encodeName(path("run-link")), uidFolder(tmp)},
           Case{"relative/run", uidFolder(tmp)},
           Case{{}, uidFolder(tmp)},
       }) {
    if (c.runtime.isEmpty())
      qunsetenv("XDG_RUNTIME_DIR");
    else
      qputenv("XDG_RUNTIME_DIR", c.runtime);
    QString problem;
    EXPECT_EQ(mqtt::lockFolder(&problem), c.want) << c.runtime.constData();
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  }
  // Made 0700 by the station.
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(uidFolder(tmp)).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The name in the temporary folder taken by a link (or, as root, by a
  // folder of another user): the user's cache folder instead.
  qunsetenv("XDG_RUNTIME_DIR");
  const QString tmp2 = makeFolder(QStringLiteral("tmp2"), 0700);
  qputenv("TMPDIR", QFile::encodeName(tmp2));
  ASSERT_EQ(::symlink(QFile::encodeName(own).constData(),
                      QFile::encodeName(uidFolder(tmp2)).constData()),
            0);
  EXPECT_EQ(mqtt::lockFolder(), path("cache/labsuite-locks"));
  EXPECT_EQ(mqtt::lockFilePath(mqtt::Settings{}).left(path("cache").size()),
            path("cache"));
  if (::geteuid() == 0) {
    const QString tmp3 = makeFolder(QStringLiteral("tmp3"), 0700);
    qputenv("TMPDIR", QFile::encodeName(tmp3));
    ASSERT_TRUE(QDir().mkdir(uidFolder(tmp3)));
    ASSERT_EQ(::chmod(QFile::encodeName(uidFolder(tmp3)).constData(), 0700), 0);
    ASSERT_EQ(
        ::chown(QFile::encodeName(uidFolder(tmp3)).constData(), 65534, 65534),
        0);
    EXPECT_EQ(mqtt::lockFolder(), path("cache/labsuite-locks"));
  }
}

TEST_F(MqttLock, HeldByOneStationNeverThroughALinkNeverAnotherUsersFile) {
  const QString folder = makeFolder(QStringLiteral("locks"), 0700);
  const QString file = folder + QStringLiteral("/labsuite-mqtt-x.lock");
  std::string holder;
  {
    mqtt::LinkLock first, second;
    ASSERT_EQ(first.take(file, holder), mqtt::LinkLock::Taken) << holder;
    EXPECT_TRUE(first.held());
    // A second station of this user: refused, naming the first.
    EXPECT_EQ(second.take(file, holder), mqtt::LinkLock::Held);
    EXPECT_NE(holder.find("pid " + std::to_string(::getpid())),
              std::string::npos)
        << holder;
  }
  // The first one ended (or died: the system drops its lock): free again,
  // though its file stays.
  ASSERT_TRUE(QFile::exists(file));
  {
    mqtt::LinkLock again;
    EXPECT_EQ(again.take(file, holder), mqtt::LinkLock::Taken) << holder;
  }
  // Links put where the lock goes, dangling or to a file: not followed,
  // nothing written through them.
  const QString target = path(QStringLiteral("target"));
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  for (const QString &to : {path(QStringLiteral("nowhere")), target}) {
    ASSERT_TRUE(QFile::remove(file) || !QFile::exists(file));
    ASSERT_EQ(::symlink(QFile::encodeName(to).constData(),
                        QFile::encodeName(file).constData()),
              0);
    mqtt::LinkLock lock;
    EXPECT_EQ(lock.take(file, holder), mqtt::LinkLock::Taken) << holder;
    EXPECT_FALSE(QFileInfo(file).isSymLink()) << to.toStdString();
  }
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("nowhere"))));
  QFile kept(target);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "keep");
  // A FIFO there: no wait, and not honoured.
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
  {
    mqtt::LinkLock lock;
    EXPECT_EQ(lock.take(file, holder), mqtt::LinkLock::Taken) << holder;
  }
  // Another user's file (only root can put one there): never honoured.
  if (::geteuid() == 0) {
    ASSERT_TRUE(QFile::remove(file));
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("999999 kalvostation\n");
    }
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    mqtt::LinkLock lock;
    EXPECT_EQ(lock.take(file, holder), mqtt::LinkLock::Taken) << holder;
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  // No folder of its own: told, not taken.
  mqtt::LinkLock none;
  EXPECT_EQ(none.take(QString(), holder), mqtt::LinkLock::Failed);
}

TEST(MqttState, TimeWithMillisecondsAndOffset) {
  const QTimeZone berlin("Europe/Berlin");
  ASSERT_TRUE(berlin.isValid());
  struct Case {
    QDateTime t;
    const char *text;
  };
  for (const Case &c : {
           Case{QDateTime(QDate(2026, 12, 20), QTime(21, 40, 7, 5), berlin),
                "2026-12-20T21:40:07.005+01:00"},
           Case{QDateTime(QDate(2026, 7, 1), QTime(0, 0), berlin),
                "2026-07-01T00:00:00.000+02:00"}, // summer time
           Case{QDateTime(QDate(2026, 7, 1), QTime(0, 0), QTimeZone::utc()),
                "2026-07-01T00:00:00.000Z"},
       })
    EXPECT_EQ(mqtt::isoTime(c.t), QString::fromLatin1(c.text));
  // A local time, as the station's clock gives it, keeps its offset.
  const QString local = mqtt::isoTime(QDateTime::currentDateTime());
  EXPECT_TRUE(
      QRegularExpression(
          QStringLiteral(
              R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"))
          .match(local)
          .hasMatch())
      << local.toStdString();
}

std::array<QString, 8> stationNames() {
  return {QStringLiteral("S:Reaktor"),   QStringLiteral("Edukt"),
          QStringLiteral("Reaktor"),     QStringLiteral("Produkt"),
          QStringLiteral("Kühlung-ein"), QStringLiteral("Kühlung-aus"),
          QStringLiteral("Verdampfer"),  QStringLiteral("Kupplung")};
}

TEST(MqttState, OneJsonObjectWithUnitsAndAvailability) {
  const QString prefix = QStringLiteral("lab/r1");
  const auto topics = mqtt::valueTopics(prefix, stationNames());
  mqtt::Snapshot s;
  s.time =
      QDateTime(QDate(2026, 12, 20), QTime(21, 40, 7, 123), QTimeZone(3600));
  s.temperatures[2] = 81.25;
  s.fluss = -49.155;
  s.druck = 1e-05;
  s.rampenstufe = 3;
  s.logging = true;
  s.sampleId = QStringLiteral("B2 \"ä\"\\");
  s.available[0] = true; // the scanner answers, nothing else
  s.lastAnswer[0] = s.time.addMSecs(-100);
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(
      QByteArray::fromStdString(mqtt::stateJson(s, topics, prefix)), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError)
      << error.errorString().toStdString();
  const QJsonObject o = doc.object();
  EXPECT_EQ(o["time"].toString(), "2026-12-20T21:40:07.123+01:00");
  EXPECT_EQ(o["status"].toString(), "online");
  const QJsonObject inst = o["instruments"].toObject();
  EXPECT_EQ(inst.keys(),
            (QStringList{"cori", "druck", "pumpe", "temperatur", "waage"}));
  EXPECT_EQ(inst["temperatur"]["status"].toString(), "online");
  EXPECT_EQ(inst["temperatur"]["last_answer"].toString(),
            "2026-12-20T21:40:07.023+01:00");
  EXPECT_EQ(inst["pumpe"]["status"].toString(), "offline");
  EXPECT_TRUE(inst["pumpe"]["last_answer"].isNull());
  // Only what was read; the number as the plain topic has it.
  const QJsonObject values = o["values"].toObject();
  EXPECT_EQ(values.keys(),
            (QStringList{"cori/fluss", "druck", "pumpe/rampenstufe",
                         "temperatur/Reaktor"}));
  struct Value {
    const char *key;
    double value;
    const char *unit;
  };
  for (const Value &v :
       {Value{"temperatur/Reaktor", 81.25,
              "\xc2\xb0"
              "C"},
        Value{"cori/fluss", -49.155, "kg/h"}, Value{"druck", 1e-05, "bar"},
        Value{"pumpe/rampenstufe", 3, ""}}) {
    const QJsonObject e = values[QLatin1String(v.key)].toObject();
    EXPECT_EQ(e["value"].toDouble(), v.value) << v.key;
    EXPECT_EQ(e["unit"].toString(), QString::fromUtf8(v.unit)) << v.key;
  }
  EXPECT_EQ(o["protokoll"]["aktiv"].toBool(), true);
  EXPECT_EQ(o["protokoll"]["sampleid"].toString(), s.sampleId);

  // The station's last word: no record, nothing answers.
  s.logging = false;
  s.online = false;
  const QJsonObject last =
      QJsonDocument::fromJson(
          QByteArray::fromStdString(mqtt::stateJson(s, topics, prefix)))
          .object();
  EXPECT_EQ(last["status"].toString(), "offline");
  EXPECT_EQ(last["instruments"]["temperatur"]["status"].toString(), "offline");
  EXPECT_FALSE(last["protokoll"]["aktiv"].toBool());
  EXPECT_TRUE(last["protokoll"]["sampleid"].isNull());
  EXPECT_FALSE(last.contains("hinweis"));

  // An end that left the pump running says so.
  s.note = QStringLiteral("Pumpe läuft weiter mit 90 1/min");
  const std::string noted = mqtt::stateJson(s, topics, prefix);
  EXPECT_TRUE(noted.ends_with(
      ",\"hinweis\":\"Pumpe l\xc3\xa4uft weiter mit 90 1/min\"}"))
      << noted;
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(noted))
                .object()["hinweis"]
                .toString(),
            s.note);
}

// A faulty value is no number: left empty it is not published, and the
// status says why; the instrument's status for the balance and the meter,
// the channel's own for a temperature.
TEST(MqttState, FaultyValuesGoOutAsStatusNotAsNumbers) {
  const QString prefix = QStringLiteral("lab/r1");
  const auto topics = mqtt::valueTopics(prefix, stationNames());
  EXPECT_EQ(mqtt::channelStatusTopics(topics)[3],
            "lab/r1/temperatur/Produkt/status");
  mqtt::Snapshot s;
  s.available.fill(true);
  s.channelStatus.fill(mqtt::Online);
  s.channelStatus[3] = links::faultStatusWord(links::SensorFault::AboveRange);
  s.channelStatus[5] = mqtt::Offline; // silent
  s.fault[std::size_t(mqtt::Instrument::Waage)] =
      links::faultStatusWord(links::SensorFault::Overload);
  struct Case {
    std::size_t index;
    const char *instrument, *channel;
  };
  for (const Case &c :
       {Case{0, "online", "online"}, Case{3, "online", "over_range"},
        Case{1, "online", "online"},
        Case{std::size_t(mqtt::Instrument::Waage), "overload", "online"}}) {
    EXPECT_STREQ(mqtt::instrumentStatus(s, c.index), c.instrument) << c.index;
    EXPECT_STREQ(mqtt::channelStatus(s, c.index), c.channel) << c.index;
  }
  EXPECT_STREQ(mqtt::channelStatus(s, 5), "offline");
  s.available[std::size_t(mqtt::Instrument::Waage)] = false;
  EXPECT_STREQ(mqtt::instrumentStatus(s, std::size_t(mqtt::Instrument::Waage)),
               "offline")
      << "a silent instrument is offline whatever its last line said";
  s.online = false;
  EXPECT_STREQ(mqtt::channelStatus(s, 0), "offline");
  EXPECT_STREQ(mqtt::instrumentStatus(s, 0), "offline");
  s.online = true;
  const QJsonObject o =
      QJsonDocument::fromJson(
          QByteArray::fromStdString(mqtt::stateJson(s, topics, prefix)))
          .object();
  EXPECT_EQ(o["instruments"]["cori"]["status"].toString(), "online");
  EXPECT_EQ(o["instruments"]["waage"]["status"].toString(), "offline");
}

// Which answers are a sensor's fault, and which are readings.
TEST(SensorFault, AnswersThatReportAFaultInsteadOfAReading) {
  using links::SensorFault;
  struct Case {
    const char *line;
    SensorFault scanner, balance, meter;
    bool meterKnown;
  };
  const SensorFault N = SensorFault::None;
  for (const Case &c : {
           Case{">+9999\r", SensorFault::AboveRange, N, N, false},
           Case{">-0000\r", SensorFault::BelowRange, N, N, false},
           Case{">+0123.4\r", N, N, N, false},
           Case{">-0008.2\r", N, N, N, false},
           Case{">+305.50\r", N, N, N, false},
           Case{"?02\r", N, N, N, false},
           Case{">\r", N, N, N, false},
           Case{"      H       \r\n", N, SensorFault::Overload, N, false},
           Case{"      L       \r\n", N, SensorFault::Underload, N, false},
           Case{"   Err  12    \r\n", N, SensorFault::BalanceError, N, false},
           Case{"S     12.500 g\r\n", N, N, N, false},
           Case{"    -0.000   \r\n", N, N, N, false},
           Case{":0480000302\r\n", N, N, SensorFault::MeterStatus, true},
           Case{":0480000005\r\n", N, N, N, true},
           Case{":0104\r\n", N, N, SensorFault::MeterStatus, true},
           Case{":06800201227D00\r\n", N, N, N, true},
           Case{":068002\r\n", N, N, N, false},
       }) {
    EXPECT_EQ(links::scannerAnswerFault(c.line).kind, c.scanner) << c.line;
    EXPECT_EQ(links::balanceLineFault(c.line).kind, c.balance) << c.line;
    const links::MeterAnswer m = links::meterAnswerFault(c.line);
    EXPECT_EQ(m.fault.kind, c.meter) << c.line;
    EXPECT_EQ(m.known, c.meterKnown) << c.line;
  }
  EXPECT_EQ(links::balanceLineFault("   Err  12    \r\n").code, "12");
  EXPECT_EQ(links::meterAnswerFault(":0480000302\r\n").fault.code, "03");
  EXPECT_EQ(links::faultName(links::scannerAnswerFault(">+9999\r")),
            "Fühlerbruch");
  EXPECT_EQ(
      links::faultToolTip(links::meterAnswerFault(":0480000302\r\n").fault),
      "Der Durchflussmesser antwortet mit Status 03 (Prozessfehler) "
      "statt eines Messwerts");
}

// The JSON the station writes, read by a strict parser of another
// language (Python's json, which refuses raw control characters): texts
// of every awkward kind come back as they went in, in the state's sample
// id and in the discovery configs' names.
TEST(MqttJson, StrictParserOfAnotherLanguageReadsTheTextsBack) {
  const std::vector<QString> texts = {
      QStringLiteral("B2 \"ä\"\\"),
      QStringLiteral("line\nbreak\r\ttab"),
      QString(QChar(0)) + QStringLiteral("nul"),
      QStringLiteral("\x01\x1f\x7f"),
      QStringLiteral("slash / </script>"),
      QString(QChar(0x2028)) + QChar(0x2029),
      QString::fromUtf8("\xf0\x9f\x98\x80 Kühlung ß"),
      QStringLiteral("\\u0041 not an escape"),
  };
  const QString prefix = QStringLiteral("lab/r1");
  QByteArray lines;
  for (const QString &t : texts) {
    mqtt::Snapshot s;
    s.time = QDateTime(QDate(2026, 12, 20), QTime(8, 0), QTimeZone::utc());
    s.logging = true;
    s.sampleId = t;
    lines += "state\t" + t.toUtf8().toHex() + '\t' +
             QByteArray::fromStdString(mqtt::stateJson(
                 s, mqtt::valueTopics(prefix, stationNames()), prefix)) +
             '\n';
    auto names = stationNames();
    names[2] = t;
    const auto configs =
        mqtt::discoveryConfigs(QStringLiteral("homeassistant"), prefix,
                               mqtt::valueTopics(prefix, names), names, "1.0");
    lines += "name\t" + (QStringLiteral("Temperatur ") + t).toUtf8().toHex() +
             '\t' + QByteArray::fromStdString(configs[2].payload) + '\n';
  }
  QTemporaryDir dir;
  const QString input = dir.filePath(QStringLiteral("json.txt"));
  {
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lines);
  }
  const char *script = R"(
import json, sys
bad = 0
for n, line in enumerate(open(sys.argv[1], encoding="utf-8", newline="\n")):
    kind, want, payload = line.rstrip("\n").split("\t", 2)
    want = bytes.fromhex(want).decode("utf-8")
    try:
        o = json.loads(payload, strict=True)
        got = o["protokoll"]["sampleid"] if kind == "state" else o["name"]
    except Exception as e:
        got = "parse error: %s" % e
    if got != want:
        bad += 1
        print("line %d %s: %r != %r" % (n + 1, kind, got, want))
sys.exit(1 if bad else 0)
)";
  QProcess python;
  python.setProcessChannelMode(QProcess::MergedChannels);
  python.start(QFile::exists(QStringLiteral("/usr/bin/python3"))
                   ? QStringLiteral("/usr/bin/python3")
                   : QStringLiteral("python3"),
               {QStringLiteral("-c"), QString::fromUtf8(script), input});
  ASSERT_TRUE(python.waitForFinished(20000))
      << python.errorString().toStdString();
  EXPECT_EQ(python.exitCode(), 0) << python.readAll().toStdString();
}

// Home Assistant takes a sensor only with a state topic, a unique id for a
// device entry, device identifiers, and a unit fitting its device class.
TEST(MqttDiscovery, ConfigsCarryWhatHomeAssistantRequires) {
  const QString prefix = QStringLiteral("labsuite/reaktor1");
  const auto topics = mqtt::valueTopics(prefix, stationNames());
  const auto configs = mqtt::discoveryConfigs(
      QStringLiteral("homeassistant"), prefix, topics, stationNames(), "1.2");
  struct Expected {
    const char *topic; // below homeassistant/
    const char *unit, *deviceClass, *stateClass;
    const char *instrument; // its status topic besides the station's
  };
  const std::vector<Expected> table = {
      {"sensor/labsuite_reaktor1/temperatur_S_Reaktor/config",
       "\xc2\xb0"
       "C",
       "temperature", "measurement", "temperatur"},
      {"sensor/labsuite_reaktor1/temperatur_Edukt/config",
       "\xc2\xb0"
       "C",
       "temperature", "measurement", "temperatur"},
      {"sensor/labsuite_reaktor1/temperatur_Reaktor/config",
       "\xc2\xb0"
       "C",
       "temperature", "measurement", "temperatur"},
      {"sensor/labsuite_reaktor1/temperatur_Produkt/config",
       "\xc2\xb0"
       "C",
       "temperature", "measurement", "temperatur"},
      {"sensor/labsuite_reaktor1/temperatur_Kuehlung-ein/config",
       "\xc2\xb0"
       "C",
       "temperature", "measurement", "temperatur"},
      {"sensor/labsuite_reaktor1/temperatur_Kuehlung-aus/config",
       "\xc2\xb0"
       "C",
       "temperature", "measurement", "temperatur"},
      {"sensor/labsuite_reaktor1/temperatur_Verdampfer/config",
       "\xc2\xb0"
       "C",
       "temperature", "measurement", "temperatur"},
      {"sensor/labsuite_reaktor1/temperatur_Kupplung/config",
       "\xc2\xb0"
       "C",
       "temperature", "measurement", "temperatur"},
      {"sensor/labsuite_reaktor1/pumpe_drehzahl/config", "1/min", nullptr,
       "measurement", "pumpe"},
      {"sensor/labsuite_reaktor1/pumpe_motorstrom/config", "mA", "current",
       "measurement", "pumpe"},
      {"sensor/labsuite_reaktor1/pumpe_rampenstufe/config", nullptr, nullptr,
       "measurement", nullptr},
      {"sensor/labsuite_reaktor1/cori_fluss/config", "kg/h", nullptr,
       "measurement", "cori"},
      {"sensor/labsuite_reaktor1/druck/config", "bar", "pressure",
       "measurement", "druck"},
      {"sensor/labsuite_reaktor1/waage_masse/config", "g", "weight",
       "measurement", "waage"},
      {"sensor/labsuite_reaktor1/waage_massenstrom/config", "mg/s", nullptr,
       "measurement", "waage"},
      {"binary_sensor/labsuite_reaktor1/protokoll_aktiv/config", nullptr,
       nullptr, nullptr, nullptr},
      {"sensor/labsuite_reaktor1/protokoll_sampleid/config", nullptr, nullptr,
       nullptr, nullptr},
  };
  // The units Home Assistant accepts for the device classes used.
  const std::map<QString, QStringList> unitsOfClass = {
      {"temperature",
       {"\xc2\xb0"
        "C",
        "\xc2\xb0"
        "F",
        "K"}},
      {"pressure", {"bar", "mbar", "Pa", "hPa", "kPa", "psi"}},
      {"current", {"A", "mA"}},
      {"weight", {"g", "kg", "mg", "lb", "oz"}}};
  ASSERT_EQ(configs.size(), table.size());
  QStringList uniqueIds;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Expected &e = table[i];
    EXPECT_EQ(configs[i].topic, std::string("homeassistant/") + e.topic);
    QJsonParseError error;
    const QJsonObject c =
        QJsonDocument::fromJson(QByteArray::fromStdString(configs[i].payload),
                                &error)
            .object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << e.topic;
    EXPECT_EQ(c["state_topic"].toString().toStdString(), topics[i]) << e.topic;
    EXPECT_FALSE(c["name"].toString().isEmpty()) << e.topic;
    uniqueIds << c["unique_id"].toString();
    const QJsonObject device = c["device"].toObject();
    EXPECT_EQ(device["identifiers"].toArray(),
              QJsonArray{"kalvostation_labsuite_reaktor1"})
        << e.topic;
    EXPECT_EQ(device["sw_version"].toString(), "1.2");
    const auto optional = [&](const char *key, const char *want) {
      if (want) {
        EXPECT_EQ(c[QLatin1String(key)].toString(), QString::fromUtf8(want))
            << e.topic << " " << key;
      } else {
        EXPECT_FALSE(c.contains(QLatin1String(key))) << e.topic << " " << key;
      }
    };
    optional("unit_of_measurement", e.unit);
    optional("device_class", e.deviceClass);
    optional("state_class", e.stateClass);
    if (e.deviceClass) {
      EXPECT_TRUE(unitsOfClass.at(QString::fromLatin1(e.deviceClass))
                      .contains(c["unit_of_measurement"].toString()))
          << e.topic;
    }
    // Unavailable once the station or the value's instrument is offline,
    // a temperature also while its own channel is silent or faulty; a
    // status that may carry a fault's word is read through a template
    // that makes every word but "online" unavailable.
    QStringList availability;
    for (const auto &entry : c["availability"].toArray()) {
      const QJsonObject a = entry.toObject();
      availability << a["topic"].toString();
      EXPECT_EQ(a["payload_available"].toString(), "online");
      EXPECT_EQ(a["payload_not_available"].toString(), "offline");
      const bool ownStatus = a["topic"] != "labsuite/reaktor1/status";
      EXPECT_EQ(a["value_template"].toString(),
                ownStatus ? "{{ 'online' if value == 'online' else 'offline' "
                            "}}"
                          : "")
          << e.topic;
    }
    QStringList want{"labsuite/reaktor1/status"};
    if (e.instrument)
      want << QStringLiteral("labsuite/reaktor1/%1/status").arg(e.instrument);
    if (i < 8)
      want << QString::fromStdString(topics[i] + "/status");
    EXPECT_EQ(availability, want) << e.topic;
    EXPECT_EQ(c["availability_mode"].toString(), "all");
  }
  uniqueIds.removeDuplicates();
  EXPECT_EQ(uniqueIds.size(), static_cast<qsizetype>(table.size()));
  const QJsonObject binary =
      QJsonDocument::fromJson(QByteArray::fromStdString(configs[15].payload))
          .object();
  EXPECT_EQ(binary["payload_on"].toString(), "1");
  EXPECT_EQ(binary["payload_off"].toString(), "0");
  EXPECT_EQ(mqtt::discoveryFilter("homeassistant", prefix),
            "homeassistant/+/labsuite_reaktor1/+/config");
}

TEST(MqttReport, OneLogLinePerStateChangeNotPerAttempt) {
  mqtt::ConnectionReport r(QStringLiteral("127.0.0.1:1883"));
  int lines = 0;
  const auto count = [&lines](const mqtt::ConnectionReport::Output &o) {
    if (o.logLine)
      ++lines;
    return o;
  };
  // Broker not there at the start: one line however often it is tried.
  auto o = count(r.failed(mqtt::Failure::Unreachable, "Connection refused", 5));
  EXPECT_EQ(o.status, "MQTT: getrennt, neuer Versuch in 5 s");
  count(r.failed(mqtt::Failure::Unreachable, "Connection refused", 10));
  count(r.failed(mqtt::Failure::Unreachable, "Connection refused", 20));
  EXPECT_EQ(lines, 1);
  o = count(r.connected());
  EXPECT_EQ(o.status, "MQTT: verbunden mit 127.0.0.1:1883");
  EXPECT_EQ(lines, 2);
  // Lost, then the attempts that cannot reach it: one line.
  o = count(r.failed(mqtt::Failure::Lost, "The connection was lost.", 5));
  EXPECT_TRUE(o.logLine && o.logLine->contains(QStringLiteral("verloren")));
  count(r.failed(mqtt::Failure::Unreachable, "Connection refused", 10));
  EXPECT_EQ(lines, 3);
  // Back, but refusing the login now: a new state, said once.
  o = count(r.failed(mqtt::Failure::Refused, "not authorised", 20));
  EXPECT_EQ(o.status,
            "MQTT: getrennt (Anmeldung abgelehnt), neuer Versuch in 20 s");
  count(r.failed(mqtt::Failure::Refused, "not authorised", 40));
  EXPECT_EQ(lines, 4);
  EXPECT_TRUE(o.details.contains(QStringLiteral("not authorised")));
  // Another station under the prefix: said once, with who it is.
  o = count(
      r.failed(mqtt::Failure::Duplicate, "unter lab sendet schon pc2", 5));
  EXPECT_EQ(o.status,
            "MQTT: getrennt (Präfix schon belegt), neuer Versuch in 5 s");
  EXPECT_TRUE(o.details.contains(QStringLiteral("pc2")));
  count(r.failed(mqtt::Failure::Duplicate, "unter lab sendet schon pc2", 10));
  EXPECT_EQ(lines, 5);
}

TEST(MqttReport, BackoffFromFiveSecondsToOneMinute) {
  const std::vector<int> expected = {5, 10, 20, 40, 60, 60, 60};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(mqtt::retryDelaySeconds(static_cast<int>(i) + 1), expected[i]);
  EXPECT_EQ(mqtt::retryDelaySeconds(1000), 60);
}

} // namespace

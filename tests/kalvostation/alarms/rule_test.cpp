// The alarm rule: when an alarm comes (limit, delay), when it goes
// (hysteresis), and the states of the list (acknowledge, came/went); then
// how limits are read from a site's and a user's file.
#include "kalvostation/alarms/limits.h"
#include "kalvostation/alarms/rule.h"

#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <vector>

using namespace alarms;

namespace {

const QDateTime T0(QDate(2027, 1, 3), QTime(8, 0), Qt::UTC);

// One step of a run: at `ms` the value is `value` (none: not read), and
// the operator may acknowledge; then the change and state expected.
struct Step {
  qint64 ms;
  std::optional<double> value;
  bool acknowledge;
  Change::Kind change;
  std::optional<State> state; // of the newest entry; none: no entry yet
};

struct RuleCase {
  const char *name;
  Limits limits;
  std::vector<Step> steps;
};

void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.name; }

Limits limits(std::optional<double> low, std::optional<double> high,
              double hysteresis = 0, double delay = 0) {
  Limits l;
  l.low = low;
  l.high = high;
  l.hysteresis = hysteresis;
  l.delaySeconds = delay;
  return l;
}

constexpr auto None = Change::None;
constexpr auto Came = Change::Came;
constexpr auto Went = Change::Went;
constexpr auto Unack = State::Unacknowledged;
constexpr auto Acked = State::Acknowledged;
constexpr auto Returned = State::ReturnedUnacknowledged;
constexpr auto Normal = State::Normal;

const RuleCase RuleCases[] = {
    {"no limits: nothing ever comes",
     Limits(),
     {{0, 1e9, false, None, {}}, {1000, -1e9, false, None, {}}}},
    {"on the limit is inside, above it comes at once without a delay",
     limits({}, 15),
     {{0, 15.0, false, None, {}},
      {500, 15.1, false, Came, Unack},
      {1000, 16, false, None, Unack}}},
    {"goes at the limit less the hysteresis, not before",
     limits({}, 15, 0.5),
     {{0, 15.3, false, Came, Unack},
      {500, 14.8, false, None, Unack},
      {1000, 14.5, false, Went, Returned}}},
    {"the low limit, with its hysteresis upwards",
     limits(2, {}, 1),
     {{0, 1.9, false, Came, Unack},
      {500, 2.5, false, None, Unack},
      {1000, 3.0, false, Went, Returned}}},
    {"the delay: beyond for less does nothing, for the whole delay comes",
     limits({}, 15, 0, 2),
     {{0, 16, false, None, {}},
      {1500, 14, false, None, {}}, // back inside: the delay starts anew
      {2000, 16, false, None, {}},
      {3900, 16, false, None, {}},
      {4000, 16, false, Came, Unack}}},
    {"a value not read holds the state and the delay",
     limits({}, 15, 0, 1),
     {{0, 16, false, None, {}},
      {500, {}, false, None, {}},
      {1000, 16, false, Came, Unack},
      {1500, {}, false, None, Unack}}},
    {"acknowledged while there, then gone: normal, out of the active list",
     limits({}, 15),
     {{0, 16, false, Came, Unack},
      {500, 16, true, None, Acked},
      {1000, 14, false, Went, Normal}}},
    {"gone unacknowledged, then acknowledged: normal",
     limits({}, 15),
     {{0, 16, false, Came, Unack},
      {500, 14, false, Went, Returned},
      {1000, 14, true, None, Normal}}},
    {"comes again after going: a new entry",
     limits({}, 15),
     {{0, 16, false, Came, Unack},
      {500, 14, true, Went, Normal},
      {1000, 17, false, Came, Unack}}},
    {"from high straight to low: goes, then comes on the other side",
     limits(0, 10),
     {{0, 11, false, Came, Unack},
      {500, -1, false, Went, Returned},
      {1000, -1, false, Came, Unack}}},
};

class AlarmRule : public ::testing::TestWithParam<RuleCase> {};

} // namespace

TEST_P(AlarmRule, ComesAndGoesAsTheValueAndTheOperatorSay) {
  const RuleCase &c = GetParam();
  Condition cond;
  AlarmList list;
  int changes = 0;
  list.changed = [&] { ++changes; };
  for (const Step &s : c.steps) {
    SCOPED_TRACE(s.ms);
    const QDateTime now = T0.addMSecs(s.ms);
    if (s.acknowledge) {
      EXPECT_TRUE(list.acknowledgeAll(now));
    }
    const Change ch = evaluate(cond, c.limits, s.value, now);
    EXPECT_EQ(ch.kind, s.change);
    if (ch.kind == Came)
      list.came(QStringLiteral("T2_Reaktor"), QString::number(*s.value),
                crossingText(ch.side, ch.limit), now);
    else if (ch.kind == Went)
      list.went(QStringLiteral("T2_Reaktor"), now);
    ASSERT_EQ(list.entries().isEmpty(), !s.state.has_value());
    if (!s.state)
      continue;
    const Entry &e = list.entries().last();
    EXPECT_EQ(int(e.state()), int(*s.state));
    if (ch.kind == Came) {
      EXPECT_EQ(e.came, now);
    }
    if (ch.kind == Went) {
      EXPECT_EQ(e.went, now);
    }
    EXPECT_EQ(list.active().contains(list.entries().size() - 1),
              *s.state != Normal);
  }
  EXPECT_EQ(changes == 0, list.entries().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AlarmRule, ::testing::ValuesIn(RuleCases));

TEST(AlarmList, KeepsTheHistoryAndTellsFaultsOncePerReason) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  AlarmList list;
  list.came(QStringLiteral("T2_Reaktor"), valueText(15.3, QStringLiteral("°C")),
            crossingText(Side::High, 15), T0);
  EXPECT_EQ(list.entries()[0].text(),
            QStringLiteral("ALARM T2_Reaktor 15,3 °C > 15,0"));
  list.raiseFault(QStringLiteral("T3_Produkt"), QStringLiteral("Fühlerbruch"),
                  T0.addSecs(1));
  list.raiseFault(QStringLiteral("T3_Produkt"), QStringLiteral("Fühlerbruch"),
                  T0.addSecs(2));
  ASSERT_EQ(list.entries().size(), 2);
  EXPECT_EQ(list.entries()[1].text(),
            QStringLiteral("STÖRUNG T3_Produkt Fühlerbruch"));
  EXPECT_EQ(list.raised(), 2);
  // Another reason ends the first fault and starts another.
  list.raiseFault(QStringLiteral("T3_Produkt"), QStringLiteral("Überlauf"),
                  T0.addSecs(3));
  ASSERT_EQ(list.entries().size(), 3);
  EXPECT_EQ(list.entries()[1].went, T0.addSecs(3));
  list.clearFault(QStringLiteral("T3_Produkt"), T0.addSecs(4));
  list.went(QStringLiteral("T2_Reaktor"), T0.addSecs(5));
  EXPECT_EQ(list.active().size(), 3); // all gone, none acknowledged
  EXPECT_TRUE(list.acknowledge(0, T0.addSecs(6)));
  EXPECT_FALSE(list.acknowledge(0, T0.addSecs(7)));
  EXPECT_EQ(list.active(), (QList<qsizetype>{1, 2}));
  EXPECT_TRUE(list.acknowledgeAll(T0.addSecs(8)));
  EXPECT_TRUE(list.active().isEmpty());
  EXPECT_EQ(list.entries().size(), 3); // the history stays
  EXPECT_EQ(list.entries()[0].acknowledged, T0.addSecs(6));
  QLocale::setDefault(QLocale::c());
}

TEST(AlarmLimitsFiles, SiteLimitsGiveWayToTheUsersValueByValue) {
  const QMap<QString, QString> site = {
      {QStringLiteral("grenzwerte/T2_Reaktor.oben"), QStringLiteral("15")},
      {QStringLiteral("grenzwerte/T2_Reaktor.hysterese"),
       QStringLiteral("0,5")},
      {QStringLiteral("grenzwerte/Druck.unten"), QStringLiteral("1.5")},
      {QStringLiteral("grenzwerte/Druck.oben"), QStringLiteral("1")},
      {QStringLiteral("grenzwerte/Masse.oben"), QStringLiteral("viel")},
      {QStringLiteral("grenzwerte/Unbekannt.oben"), QStringLiteral("1")},
      {QStringLiteral("mqtt/T1_Edukt.oben"), QStringLiteral("3")},
  };
  QStringList problems;
  const LimitTable siteLimits =
      limitsFrom(site, QStringLiteral("grenzwerte"), &problems);
  EXPECT_EQ(siteLimits.keys(), QStringList{QStringLiteral("T2_Reaktor")});
  EXPECT_EQ(limitsOf(siteLimits, QStringLiteral("T2_Reaktor")),
            limits({}, 15, 0.5));
  EXPECT_EQ(problems.size(), 2)
      << problems.join(QLatin1Char('\n')).toStdString();

  // The user's file names T2_Reaktor with every field empty: no limits
  // for it, whatever the site says; its own limits of the pump stand.
  const QMap<QString, QString> user = [] {
    QMap<QString, QString> u = limitEntries(
        QStringLiteral("Grenzwerte"), QStringLiteral("T2_Reaktor"), Limits());
    u.insert(limitEntries(QStringLiteral("Grenzwerte"),
                          QStringLiteral("Drehzahl"), limits(10, 120, 5, 3)));
    return u;
  }();
  QStringList named;
  const LimitTable userLimits =
      limitsFrom(user, QStringLiteral("Grenzwerte"), &problems, &named);
  EXPECT_EQ(named, (QStringList{QStringLiteral("T2_Reaktor"),
                                QStringLiteral("Drehzahl")}));
  const LimitTable merged = mergedLimits(siteLimits, userLimits, named);
  EXPECT_EQ(merged.keys(), QStringList{QStringLiteral("Drehzahl")});
  EXPECT_EQ(limitsOf(merged, QStringLiteral("Drehzahl")),
            limits(10, 120, 5, 3));
  EXPECT_EQ(user.value(QStringLiteral("Grenzwerte/Drehzahl.hysterese")),
            QStringLiteral("5"));
}

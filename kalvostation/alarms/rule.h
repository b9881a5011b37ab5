#pragma once
// Alarm limits of the station's values and the alarms they raise, as the
// process industry keeps them: an alarm comes when a value stays beyond a
// limit for the delay, goes when it is back inside by the hysteresis, and
// is acknowledged by the operator; it leaves the active list only when it
// has gone and been acknowledged, and stays in the history. Plain classes
// without widgets, so the rule can be tested by a table.

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace alarms {

// One value's limits; none set: the value raises no alarm.
struct Limits {
  std::optional<double> low, high;
  double hysteresis = 0; // in the value's unit, >= 0
  double delaySeconds = 0;

  bool isSet() const { return low || high; }
  bool operator==(const Limits &) const = default;
};

enum class Side { Low, High };

// Where one value stands against its limits, by the clock.
struct Condition {
  bool active = false; // the alarm condition holds (it came)
  Side side = Side::High;
  // Beyond a limit since then, waiting for the delay; empty while inside.
  std::optional<QDateTime> beyondSince;
  Side beyondSide = Side::High;
};

struct Change {
  enum Kind { None, Came, Went } kind = None;
  Side side = Side::High;
  double limit = 0; // the limit crossed (Came)
};

// The next state of `c` for `value` at `now`. A value beyond a limit
// raises the alarm once it has stayed there for the delay (at once
// without one); an active alarm goes once the value is back inside its
// limit by the hysteresis. No value (not read, stale) changes nothing.
// Limits taken away end an active alarm.
Change evaluate(Condition &c, const Limits &limits, std::optional<double> value,
                const QDateTime &now);

// The states of an alarm (ISA-18.2).
enum class State {
  Unacknowledged,         // came, not acknowledged
  Acknowledged,           // came and acknowledged, still there
  ReturnedUnacknowledged, // went before it was acknowledged
  Normal,                 // went and acknowledged: history only
};

struct Entry {
  enum Kind { Limit, Fault } kind = Limit;
  QString name;  // the value's name: "T2_Reaktor"
  QString limit; // what was crossed, as shown: "> 15,0"; a fault's reason
  QString value; // the value when it came, as shown: "15,3 °C"
  QDateTime came;
  std::optional<QDateTime> acknowledged, went;

  State state() const;
  bool isActive() const { return state() != State::Normal; }
  // "ALARM T2_Reaktor 15,3 °C > 15,0"; a fault: "STÖRUNG T3_Produkt
  // Fühlerbruch".
  QString text() const;
};

// Every alarm of the run, oldest first. `changed` is called after every
// change, so a window can show it.
class AlarmList {
public:
  // A limit alarm of `name` came; `value` and `limit` as shown.
  void came(const QString &name, const QString &value, const QString &limit,
            const QDateTime &now);
  // The open limit alarm of `name` (if any) went.
  void went(const QString &name, const QDateTime &now);

  // A fault of a value (a broken sensor, an overload...), as a fault
  // entry: raised once while it lasts (a second raise with the same
  // reason changes nothing, another reason ends the first and raises
  // anew), cleared when the value is sound again.
  void raiseFault(const QString &name, const QString &reason,
                  const QDateTime &now);
  void clearFault(const QString &name, const QDateTime &now);

  // Acknowledges entry `index`, or every entry not acknowledged yet;
  // whether anything changed.
  bool acknowledge(qsizetype index, const QDateTime &now);
  bool acknowledgeAll(const QDateTime &now);

  const QList<Entry> &entries() const { return entries_; }
  // Indexes of the active entries (not gone-and-acknowledged), oldest
  // first.
  QList<qsizetype> active() const;
  bool hasUnacknowledged() const;
  // The active entry of a limit alarm of `name`, if any.
  const Entry *activeLimit(const QString &name) const;

  // How many entries were ever made (a new one: an alarm came).
  qint64 raised() const { return raised_; }

  std::function<void()> changed;

private:
  Entry *open(Entry::Kind kind, const QString &name);
  void notify() {
    if (changed)
      changed();
  }
  QList<Entry> entries_;
  qint64 raised_ = 0;
};

} // namespace alarms

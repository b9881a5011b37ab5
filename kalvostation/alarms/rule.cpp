/*
 * Decides when a value's alarm comes and goes, and keeps the list of alarms and faults. evaluate()
 * works on a Condition that the caller keeps for each value, and reports a change once, at the
 * transition; it does not touch the list, so the caller has to pass Came and Went on. AlarmList
 * closes an open entry before it adds another of the same kind and name, so at most one is open.
 * Going and acknowledging are separate marks that may come in either order, and Entry::state()
 * derives the state from the two.
 */
#include "kalvostation/alarms/rule.h"

#include <algorithm>

namespace alarms {

namespace {

// A run of days with a value flickering round its limit must not grow
// the history without end: beyond this the oldest finished ones go.
constexpr qsizetype MaxEntries = 10000;

// A value exactly on a limit is still inside. `side` and `limit` are written only when the result
// is true.
bool beyond(const Limits &l, double v, Side &side, double &limit) {
  if (l.high && v > *l.high) {
    side = Side::High;
    limit = *l.high;
    return true;
  }
  if (l.low && v < *l.low) {
    side = Side::Low;
    limit = *l.low;
    return true;
  }
  return false;
}

} // namespace

Change evaluate(Condition &c, const Limits &limits, std::optional<double> value,
                const QDateTime &now) {
  if (!limits.isSet()) {
    const bool was = c.active;
    c = Condition();
    return was ? Change{Change::Went, Side::High, 0} : Change{};
  }
  // A wait already begun is kept too: its start time stands, so the time without a value counts
  // towards the delay.
  if (!value)
    return {};
  const double v = *value;
  if (c.active) {
    const std::optional<double> limit =
        c.side == Side::High ? limits.high : limits.low;
    // A negative hysteresis would let an alarm go while the value is still beyond its limit.
    const double h = std::max(0.0, limits.hysteresis);
    // With a high limit of 15 and a hysteresis of 0.5 the alarm stays at 14.8 and goes at 14.5. If
    // the limit of the active side was taken away while the other remains, the alarm goes at the
    // next value.
    const bool inside =
        !limit || (c.side == Side::High ? v <= *limit - h : v >= *limit + h);
    if (!inside)
      return {};
    c = Condition();
    return {Change::Went, Side::High, 0};
  }
  Side side = Side::High;
  double limit = 0;
  if (!beyond(limits, v, side, limit)) {
    c.beyondSince.reset();
    return {};
  }
  // Jumping from beyond one limit to beyond the other starts the delay anew.
  if (!c.beyondSince || c.beyondSide != side) {
    c.beyondSince = now;
    c.beyondSide = side;
  }
  // A delay of 5 needs 5000 ms between two calls. With a delay of 0 the first call beyond the
  // limit already passes, as 0 is not less than 0.
  const qint64 waited = c.beyondSince->msecsTo(now);
  if (waited < qint64(limits.delaySeconds * 1000.0))
    return {};
  c.active = true;
  c.side = side;
  c.beyondSince.reset();
  return {Change::Came, side, limit};
}

State Entry::state() const {
  if (!went)
    return acknowledged ? State::Acknowledged : State::Unacknowledged;
  return acknowledged ? State::Normal : State::ReturnedUnacknowledged;
}

QString Entry::text() const {
  if (kind == Fault)
    return QStringLiteral("STÖRUNG %1 %2").arg(name, limit);
  return QStringLiteral("ALARM %1 %2 %3").arg(name, value, limit);
}

// The pointer leads into entries_ and must not be used after an append or erase.
Entry *AlarmList::open(Entry::Kind kind, const QString &name) {
  for (qsizetype i = entries_.size() - 1; i >= 0; --i) {
    Entry &e = entries_[i];
    if (e.kind == kind && e.name == name && !e.went)
      return &e;
  }
  return nullptr;
}

void AlarmList::came(const QString &name, const QString &value,
                     const QString &limit, const QDateTime &now) {
  if (Entry *e = open(Entry::Limit, name))
    e->went = now; // never two open alarms of one value
  Entry e;
  e.kind = Entry::Limit;
  e.name = name;
  e.value = value;
  e.limit = limit;
  e.came = now;
  entries_.append(e);
  ++raised_;
  while (entries_.size() > MaxEntries) {
    const auto gone =
        std::find_if(entries_.begin(), entries_.end(),
                     [](const Entry &x) { return !x.isActive(); });
    // Active entries are never dropped, so the list may exceed MaxEntries when nothing is
    // finished.
    if (gone == entries_.end())
      break;
    // Moves later entries down by one, so indexes taken earlier, as from active(), no longer fit.
    entries_.erase(gone);
  }
  notify();
}

void AlarmList::went(const QString &name, const QDateTime &now) {
  if (Entry *e = open(Entry::Limit, name)) {
    e->went = now;
    notify();
  }
}

void AlarmList::raiseFault(const QString &name, const QString &reason,
                           const QDateTime &now) {
  if (Entry *e = open(Entry::Fault, name)) {
    if (e->limit == reason)
      return;
    // No notify() here: the one after the append reports both changes together.
    e->went = now;
  }
  Entry e;
  e.kind = Entry::Fault;
  e.name = name;
  e.limit = reason;
  e.came = now;
  entries_.append(e);
  ++raised_;
  notify();
}

void AlarmList::clearFault(const QString &name, const QDateTime &now) {
  if (Entry *e = open(Entry::Fault, name)) {
    e->went = now;
    notify();
  }
}

bool AlarmList::acknowledge(qsizetype index, const QDateTime &now) {
  // A second acknowledgement is refused, which keeps the time of the first.
  if (index < 0 || index >= entries_.size() || entries_[index].acknowledged)
    return false;
  entries_[index].acknowledged = now;
  notify();
  return true;
}

bool AlarmList::acknowledgeAll(const QDateTime &now) {
  bool any = false;
  for (Entry &e : entries_)
    if (!e.acknowledged) {
      e.acknowledged = now;
      any = true;
    }
  if (any)
    notify();
  return any;
}

QList<qsizetype> AlarmList::active() const {
  QList<qsizetype> out;
  for (qsizetype i = 0; i < entries_.size(); ++i)
    if (entries_[i].isActive())
      out << i;
  return out;
}

bool AlarmList::hasUnacknowledged() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const Entry &e) { return !e.acknowledged; });
}

// Active includes alarms that went but are not acknowledged, so the entry found may have `went`
// set, unlike one from open().
const Entry *AlarmList::activeLimit(const QString &name) const {
  for (qsizetype i = entries_.size() - 1; i >= 0; --i) {
    const Entry &e = entries_[i];
    if (e.kind == Entry::Limit && e.name == name && e.isActive())
      return &e;
  }
  return nullptr;
}

} // namespace alarms

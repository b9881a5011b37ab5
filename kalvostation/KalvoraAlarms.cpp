// Alarm limits of the shown values: the menu commands, the check of each
// value against its limits, and what an alarm shows (caption, status line,
// list window, tone). The rule is in alarms/rule.h.
#include "kalvostation/Kalvora.h"
#include "kalvostation/recordevents.h"

#include "common/logging.h"
#include "kalvostation/alarms/alarmsound.h"
#include "kalvostation/alarms/alarmwidgets.h"
#include "kalvostation/stationsettings.h"
#include "serial/portmap.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <algorithm>

// Compares each shown value that has limits with them and turns crossings and sensor faults into
// entries of alarmList. Limits arrive from the settings or the dialog, pass through
// applyAlarmLimits and are tested by checkAlarms. The list's changed callback runs showAlarms,
// which redraws from the list, while TimerAlarm drives the blinking and the repeated tone. A
// value's position in stationValues() is its key throughout: alarmConditions_, alarmValue and
// alarmCaption use the same index. buildAlarms has to run first, as it sizes the conditions and
// creates the actions and callbacks the rest uses.
Q_LOGGING_CATEGORY(lcAlarm, "labsuite.alarm", QtInfoMsg)

namespace {

// The two section names differ in their first letter: the capitalised one is used with the user's
// settings, the lower-case one with station.conf.
const QString UserSection = QStringLiteral("Grenzwerte");
const QString SiteSection = QStringLiteral("grenzwerte");
const QString SoundKey = QStringLiteral("Alarme/Ton");

// Half a blink period: the state flips at each tick, so a full on and off takes 1 s. The tone's
// countdown runs in the same steps.
constexpr int BlinkMs = 500;

// The alarm list's name of a value whose sensor reports a fault: the
// names the limits use, so a fault and a limit of one value read alike.
QString faultEntryName(Kalvora::Link link, int channel) {
  const QList<alarms::ValueInfo> &values = alarms::stationValues();
  switch (link) {
  case Kalvora::Link::ADAM:
    // Channels count from 1 and the list from 0, so channel 8 is values[7]. This relies on the
    // first eight station values being the ADAM channels, as alarmValue does.
    if (channel >= 1 && channel <= 8)
      return values[channel - 1].name;
    break;
  case Kalvora::Link::Waage:
    return QStringLiteral("Masse");
  case Kalvora::Link::CORI:
    return QStringLiteral("Fluss");
  default:
    break;
  }
  // An empty name makes the caller fall back on the value text that came with the signal.
  return QString();
}

QString siteSettingsPath() {
  return QFileInfo(serial::portsConfigPath()).absolutePath() +
         QStringLiteral("/station.conf");
}

} // namespace

void Kalvora::buildAlarms() {
  // One condition per station value, at the same index. applyAlarmLimits and checkAlarms index
  // into this without testing its size.
  alarmConditions_.resize(std::size_t(alarms::stationValues().size()));
  mnuGrenzwerte = new QAction(QStringLiteral("Grenzwerte…"), this);
  mnuGrenzwerte->setObjectName(QStringLiteral("mnuGrenzwerte"));
  mnuAlarmliste = new QAction(QStringLiteral("Alarmliste…"), this);
  mnuAlarmliste->setObjectName(QStringLiteral("mnuAlarmliste"));
  mnuQuittieren = new QAction(QStringLiteral("Alarme quittieren"), this);
  mnuQuittieren->setObjectName(QStringLiteral("mnuQuittieren"));
  mnuQuittieren->setShortcut(QKeySequence(Qt::Key_F9));
  // With the application-wide context F9 also acts while another window of the program, such as
  // the alarm list, has the focus.
  mnuQuittieren->setShortcutContext(Qt::ApplicationShortcut);
  mnuAlarmton = new QAction(QStringLiteral("Alarmton"), this);
  mnuAlarmton->setObjectName(QStringLiteral("mnuAlarmton"));
  mnuAlarmton->setCheckable(true);
  // Set before toggled is connected below, so this default is not written to the settings.
  mnuAlarmton->setChecked(true);
  // After "Schnittstellen…", before what follows it.
  const QList<QAction *> actions = mnuFile->actions();
  // If "Schnittstellen…" is the last action, value() gives a null pointer and insertAction then
  // appends to the menu.
  QAction *after = actions.value(actions.indexOf(mnuSchnittstellen) + 1);
  // Each action goes in before the same one, so the menu shows them in the order of this list.
  for (QAction *a : {mnuGrenzwerte, mnuAlarmliste, mnuQuittieren, mnuAlarmton})
    mnuFile->insertAction(after, a);
  mnuFile->insertSeparator(mnuGrenzwerte);
  // The key works wherever the station has the focus, menu or not.
  addAction(mnuQuittieren);

  connect(mnuGrenzwerte, &QAction::triggered, this,
          &Kalvora::mnuGrenzwerte_Click);
  connect(mnuAlarmliste, &QAction::triggered, this,
          &Kalvora::mnuAlarmliste_Click);
  connect(mnuQuittieren, &QAction::triggered, this,
          &Kalvora::acknowledgeAlarms);
  connect(mnuAlarmton, &QAction::toggled, this, [this](bool on) {
    // setChecked in loadAlarmSettings also arrives here when it changes the state; the setting is
    // written only while rememberView_ is set.
    if (rememberView_)
      keepStationSetting(SoundKey,
                         on ? QStringLiteral("true") : QStringLiteral("false"));
  });
  // A sensor that reports a fault is an entry of the alarm list too, so the
  // operator is called and acknowledges it. A silent channel is marked as
  // a silent instrument is, and is no entry.
  connect(this, &Kalvora::sensorFaultChanged, this,
          [this](Link link, int channel, const QString &value,
                 const links::Fault &fault, bool came) {
            if (fault.kind == links::SensorFault::NoAnswer)
              return;
            QString name = faultEntryName(link, channel);
            if (name.isEmpty())
              name = value;
            if (came)
              alarmList.raiseFault(name, links::faultName(fault), clock_.now());
            else
              alarmList.clearFault(name, clock_.now());
          });

  TimerAlarm.setObjectName(QStringLiteral("TimerAlarm"));
  TimerAlarm.setInterval(BlinkMs);
  connect(&TimerAlarm, &lab::Timer::timeout, this, &Kalvora::TimerAlarm_Timer);

  // No value means the dialog was cancelled, and mnuGrenzwerte_Click then leaves the limits as
  // they are.
  askLimits =
      [this](
          const alarms::LimitTable &now) -> std::optional<alarms::LimitTable> {
    alarms::LimitsDialog dialog(now, this);
    if (dialog.exec() != QDialog::Accepted)
      return std::nullopt;
    return dialog.typed();
  };
  auto *sound = new alarms::AlarmSound(this);
  playAlarmSound = [sound] { sound->play(); };
  // The handlers only alter the list; the display follows from here, so a new way to change an
  // alarm needs no drawing code of its own.
  alarmList.changed = [this] {
    showAlarms();
    if (Events)
      Events->alarmsChanged();
  };
}

void Kalvora::loadAlarmSettings(const kalvostation::StationSettings &user) {
  const kalvostation::StationSettings site =
      kalvostation::readStationSettings(siteSettingsPath());
  // A problem with the site file is only logged; loading goes on with the values that were
  // returned.
  if (!site.problem.isEmpty())
    qCWarning(lcSettings).noquote()
        << QStringLiteral("Grenzwerte nicht gelesen: %1").arg(site.problem);
  QStringList problems, named;
  const alarms::LimitTable siteLimits =
      alarms::limitsFrom(site.values, SiteSection, &problems);
  // Only the user's table fills named, which tells the merge which values the user's settings
  // mention.
  const alarms::LimitTable userLimits =
      alarms::limitsFrom(user.values, UserSection, &problems, &named);
  for (const QString &p : problems)
    qCWarning(lcSettings).noquote()
        << QStringLiteral("Grenzwert nicht übernommen: %1").arg(p);
  // The tone is on when the setting is absent. It is set before the limits are applied, because
  // that checks the values at once and may already sound an alarm.
  mnuAlarmton->setChecked(user.flag(SoundKey, true));
  applyAlarmLimits(alarms::mergedLimits(siteLimits, userLimits, named));
}

// Stores the differences first and applies afterwards: applyAlarmLimits overwrites AlarmLimits,
// after which nothing would look changed. Without rememberView_ the new limits apply but are not
// stored.
void Kalvora::setAlarmLimits(const alarms::LimitTable &limits) {
  if (rememberView_) {
    // Only what changed is written, each value with all its fields, so
    // that the user's row stands for the whole value.
    for (const alarms::ValueInfo &v : alarms::stationValues()) {
      // The loop runs over the station values, not over the new table, so a value dropped from
      // that table is compared too.
      const alarms::Limits old = alarms::limitsOf(AlarmLimits, v.name);
      const alarms::Limits now = alarms::limitsOf(limits, v.name);
      if (old == now)
        continue;
      const QMap<QString, QString> entries =
          alarms::limitEntries(UserSection, v.name, now);
      for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        keepStationSetting(it.key(), it.value());
    }
  }
  applyAlarmLimits(limits);
}

// Takes over a new table without disturbing values whose limits stay the same: their running
// alarms and conditions are kept. The comparison needs the old AlarmLimits, so the table is
// replaced only after the loop.
void Kalvora::applyAlarmLimits(const alarms::LimitTable &limits) {
  const QDateTime now = clock_.now();
  const QList<alarms::ValueInfo> &values = alarms::stationValues();
  for (qsizetype i = 0; i < values.size(); ++i) {
    const QString &name = values[i].name;
    if (alarms::limitsOf(AlarmLimits, name) == alarms::limitsOf(limits, name))
      continue;
    // New limits: the value is judged afresh.
    alarms::Condition &c = alarmConditions_[std::size_t(i)];
    // The reset below forgets that the alarm was active, so a later check could not report its
    // end. The list is therefore told now.
    if (c.active)
      alarmList.went(name, now);
    c = alarms::Condition();
  }
  AlarmLimits = limits;
  for (auto it = limits.cbegin(); it != limits.cend(); ++it) {
    const alarms::Limits &l = it.value();
    qCInfo(lcAlarm).noquote()
        << QStringLiteral("Grenzwerte %1: unten %2, oben %3, Hysterese %4, "
                          "Verzögerung %5 s")
               .arg(it.key(), alarms::fileNumberText(l.low),
                    alarms::fileNumberText(l.high),
                    alarms::fileNumberText(l.hysteresis),
                    alarms::fileNumberText(l.delaySeconds));
  }
  // Checked at once, so a value already outside its new limits need not wait for the next check.
  checkAlarms();
}

void Kalvora::mnuGrenzwerte_Click() {
  if (ended_ || !askLimits)
    return;
  if (const auto limits = askLimits(AlarmLimits))
    setAlarmLimits(*limits);
}

void Kalvora::mnuAlarmliste_Click() {
  // Built at the first opening and reused afterwards. It is given the clock as a function, so it
  // can ask for the current time whenever it needs it.
  if (!AlarmWindow_) {
    AlarmWindow_ = new alarms::AlarmWindow(
        alarmList, [this] { return clock_.now(); }, this);
  }
  AlarmWindow_->refresh();
  AlarmWindow_->show();
  AlarmWindow_->raise();
  AlarmWindow_->activateWindow();
}

void Kalvora::acknowledgeAlarms() {
  if (alarmList.acknowledgeAll(clock_.now()))
    qCInfo(lcAlarm).noquote() << QStringLiteral("Alarme quittiert");
}

// Gives the current reading of the value at this index of stationValues(), or none when its link
// has not answered or its answer is stale. Indexes 0 to 7 are Temperatur[1] to Temperatur[8], so
// index 3 reads Temperatur[4].
std::optional<double> Kalvora::alarmValue(qsizetype index) const {
  const auto fresh = [this](Link l) {
    return lastAnswer(l).has_value() && !isStale(l);
  };
  if (index >= 0 && index < 8)
    return fresh(Link::ADAM) ? Temperatur[std::size_t(index + 1)]
                             : std::nullopt;
  switch (index) {
  case 8:
    // The explicit optional gives both branches of the conditional one type; a plain number and
    // nullopt have none in common.
    return fresh(Link::HNP) ? std::optional<double>(DrehzahlIst) : std::nullopt;
  case 9:
    return fresh(Link::HNP) ? std::optional<double>(Motorstrom) : std::nullopt;
  case 10:
    return fresh(Link::CORI) ? std::optional<double>(CoriFlow) : std::nullopt;
  case 11:
    return fresh(Link::MSC1211) ? std::optional<double>(PGesamt) : std::nullopt;
  case 12:
    return fresh(Link::Waage) ? WaageMasse : std::nullopt;
  case 13:
    // From two readings on.
    return fresh(Link::Waage) && WaageMasseAlt
               ? std::optional<double>(Massenstrom)
               : std::nullopt;
  }
  return std::nullopt;
}

// Must keep the same order as alarmValue. paintAlarmCaptions uses the result directly, so each
// value that can raise an alarm needs its label here.
QLabel *Kalvora::alarmCaption(qsizetype index) const {
  if (index >= 0 && index < 8)
    return lbl_Temperatur[std::size_t(index + 1)];
  switch (index) {
  case 8:
    return lbl_Drehzahl_Ist;
  case 9:
    return lbl_Stromaufnahme_pumpe;
  case 10:
    return lbl_CORI;
  case 11:
    return lbl_Pges;
  case 12:
    return WaageWert;
  case 13:
    return LabelMassenstrom;
  }
  return nullptr;
}

void Kalvora::checkAlarms() {
  if (AlarmLimits.isEmpty() || ended_)
    return;
  const QDateTime now = clock_.now();
  const QList<alarms::ValueInfo> &values = alarms::stationValues();
  for (qsizetype i = 0; i < values.size(); ++i) {
    const alarms::ValueInfo &v = values[i];
    const auto limits = AlarmLimits.constFind(v.name);
    // A value without a row in the table is skipped and its condition left untouched.
    if (limits == AlarmLimits.cend())
      continue;
    const std::optional<double> value = alarmValue(i);
    const alarms::Change change =
        alarms::evaluate(alarmConditions_[std::size_t(i)], *limits, value, now);
    if (change.kind == alarms::Change::Came) {
      // Reading *value relies on Came being reported only when there is a value. Went may come
      // without one, so the branch below tests for it.
      const QString shown = alarms::valueText(*value, v.unit);
      const QString crossed = alarms::crossingText(change.side, change.limit);
      qCWarning(lcAlarm).noquote()
          << QStringLiteral("ALARM %1 %2 %3").arg(v.name, shown, crossed);
      alarmList.came(v.name, shown, crossed, now);
    } else if (change.kind == alarms::Change::Went) {
      qCInfo(lcAlarm).noquote()
          << QStringLiteral("Alarm %1 gegangen (%2)")
                 .arg(v.name,
                      value ? alarms::valueText(*value, v.unit) : QString());
      alarmList.went(v.name, now);
    }
  }
}

void Kalvora::showAlarms() {
  // A new entry not acknowledged: the tone at once.
  const QList<qsizetype> active = alarmList.active();
  // Each tick takes BlinkMs off the countdown, so a multiple brings it to exactly 0: 2000 ms, for
  // example, would be four ticks.
  static_assert(AlarmSoundRepeatMs % BlinkMs == 0);
  const bool unacknowledged = alarmList.hasUnacknowledged();
  // raised() is compared with the figure seen last time, which tells a new entry from other
  // changes such as an acknowledgement.
  const bool newOne = alarmList.raised() != alarmsRaisedSeen_;
  alarmsRaisedSeen_ = alarmList.raised();
  if (newOne && mnuAlarmton->isChecked() && playAlarmSound) {
    playAlarmSound();
    // Starting the countdown again keeps a repeat from following right after this tone.
    alarmSoundDueMs_ = AlarmSoundRepeatMs;
  }
  // A running timer is left alone, so a further alarm does not upset the blinking. A fresh start
  // begins with the coloured phase.
  if (unacknowledged && !TimerAlarm.isActive()) {
    alarmBlinkOn_ = true;
    alarmSoundDueMs_ = AlarmSoundRepeatMs;
    TimerAlarm.start();
  } else if (!unacknowledged) {
    // The timer may stop in the dark phase. That does no harm, as paintAlarmCaptions ignores the
    // phase for acknowledged entries.
    TimerAlarm.stop();
  }

  // Without active entries the part stays as constructed and replaces the earlier alarm text in
  // the slot.
  statusline::Part part;
  if (!active.isEmpty()) {
    const alarms::Entry &last = alarmList.entries()[active.last()];
    part.before = last.text();
    if (last.went)
      part.before += QStringLiteral(" (gegangen)");
    // The text names the last active entry and counts the others: three active ones give "(+2
    // weitere)".
    if (active.size() > 1)
      part.before += QStringLiteral(" (+%1 weitere)").arg(active.size() - 1);
    QStringList details;
    for (qsizetype i : active) {
      const alarms::Entry &e = alarmList.entries()[i];
      details << QStringLiteral("%1: %2, gekommen %3")
                     .arg(e.text(), alarms::AlarmWindow::stateText(e.state()),
                          alarms::AlarmWindow::timeText(e.came));
    }
    if (unacknowledged)
      details << QStringLiteral("Quittieren: F9 oder Alarmliste");
    part.details = details.join(QLatin1Char('\n'));
    part.warning = true;
    part.kept = true;
    part.brief = active.size() == 1
                     ? QStringLiteral("1 Alarm")
                     : QStringLiteral("%1 Alarme").arg(active.size());
  }
  statusLine->setPart(statusline::Slot::Alarm, part);
  paintAlarmCaptions();
  if (AlarmWindow_)
    AlarmWindow_->refresh();
}

void Kalvora::TimerAlarm_Timer() {
  alarmBlinkOn_ = !alarmBlinkOn_;
  paintAlarmCaptions();
  alarmSoundDueMs_ -= BlinkMs;
  if (alarmSoundDueMs_ <= 0) {
    // Reloaded even when no tone follows, so switching the tone on takes effect at the next
    // regular repeat.
    alarmSoundDueMs_ = AlarmSoundRepeatMs;
    // Again only while an alarm not acknowledged is still there; one that
    // went keeps blinking, silently.
    const QList<alarms::Entry> &entries = alarmList.entries();
    const bool standing =
        std::any_of(entries.begin(), entries.end(), [](const alarms::Entry &e) {
          return e.state() == alarms::State::Unacknowledged;
        });
    if (standing && mnuAlarmton->isChecked() && playAlarmSound)
      playAlarmSound();
  }
}

void Kalvora::paintAlarmCaptions() {
  // Red while the alarm is there, steady once acknowledged; amber once it
  // went unacknowledged. Unacknowledged ones blink.
  static const QString Alarm =
      QStringLiteral("background-color: #d00000; color: white;");
  static const QString Returned =
      QStringLiteral("background-color: #ffc000; color: black;");
  QList<QLabel *> painted;
  const QList<alarms::ValueInfo> &values = alarms::stationValues();
  for (qsizetype i = 0; i < values.size(); ++i) {
    const alarms::Entry *e = alarmList.activeLimit(values[i].name);
    if (!e)
      continue;
    QLabel *l = alarmCaption(i);
    const alarms::State s = e->state();
    QString look =
        s == alarms::State::ReturnedUnacknowledged ? Returned : Alarm;
    // In the dark phase the style is emptied, but the label still goes into painted below, so it
    // stays tracked as alarmed.
    if (s != alarms::State::Acknowledged && !alarmBlinkOn_)
      look.clear();
    // This runs at every blink tick; setting a style sheet makes Qt restyle the label, so an
    // unchanged look is left alone.
    if (l->styleSheet() != look)
      l->setStyleSheet(look);
    painted << l;
  }
  // Labels coloured last time whose alarm is no longer active get their plain look back; without
  // this pass they would keep the last colour.
  for (QLabel *l : std::as_const(alarmPainted_))
    if (!painted.contains(l))
      l->setStyleSheet(QString());
  alarmPainted_ = painted;
}

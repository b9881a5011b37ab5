/*
 * Keeps an event file that accompanies a measurement log: the record's start and end, link
 * outages, alarms, midnight, clock jumps, a full disk and lost lines. Events pass through
 * recordEvent into a queue, which writeWaiting moves to the file as a whole or keeps for the next
 * tick. Written lines are then synced to the disk, and the outcome comes back later through the
 * event loop. open resets the state of the record before, and close adds the last events and waits
 * a bounded time for the disk. Between the two, repeated notices about links and alarms are
 * compared with what was recorded already, so only changes become lines.
 */
#include "kalvostation/recordevents.h"

#include "common/logging.h"
#include "common/termination.h"
#include "kalvostation/Kalvora.h"
#include "kalvostation/alarms/rule.h"

#include <QFileInfo>
#include <cstring>

namespace kalvostation {

namespace ev = lab::events;

namespace {

// Events are few (a handful an hour); a disk full for days still keeps
// every one of them in far less memory than the log's waiting lines.
constexpr qsizetype MaxWaitingEvents = 100000;
constexpr int EventsCloseSyncMs = 1000;

constexpr std::array<Kalvora::Link, 5> AllLinks{
    Kalvora::Link::MSC1211, Kalvora::Link::Waage, Kalvora::Link::ADAM,
    Kalvora::Link::CORI, Kalvora::Link::HNP};

// linkChanged and the constructor use the result unchecked, so a new link needs its case here as
// well as its place in AllLinks.
serial::CommPort *portOf(const Kalvora &w, Kalvora::Link link) {
  switch (link) {
  case Kalvora::Link::MSC1211:
    return w.CommMSC1211;
  case Kalvora::Link::Waage:
    return w.CommWaage;
  case Kalvora::Link::ADAM:
    return w.CommADAM;
  case Kalvora::Link::CORI:
    return w.CommCORI;
  case Kalvora::Link::HNP:
    return w.CommHNP;
  }
  return nullptr;
}

// strerror gives text in the locale's encoding and may reuse its buffer, so it is copied into a
// QString at once.
QString systemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// The window is the parent and deletes this object. The flag of staleChanged is ignored because
// linkChanged asks the station for the present state itself; a call too many does no harm.
RecordEvents::RecordEvents(Kalvora &window) : QObject(&window), w_(window) {
  file_.setUtf8(true);
  connect(&w_, &Kalvora::staleChanged, this,
          [this](Kalvora::Link link, bool) { linkChanged(int(link)); });
  for (Kalvora::Link link : AllLinks) {
    serial::CommPort *port = portOf(w_, link);
    // A link already silent stays stale when its cable is pulled: the new
    // reason comes with the loss. A replug is told by the staleness.
    connect(port, &serial::CommPort::connectionLost, this,
            [this, link] { linkChanged(int(link)); });
  }
  // Queued, so an outcome can arrive after the file has been closed; syncOutcome checks for that.
  connect(&sync_, &lab::DiskSync::outcomeReady, this,
          &RecordEvents::syncOutcome, Qt::QueuedConnection);
}

// The sync works on the file's handle and is detached before the handle closes. No end of record
// is written here; that takes close.
RecordEvents::~RecordEvents() {
  sync_.detach();
  file_.close();
}

// The number of the log's next data line, counted from 1 without the head. Lines still pending
// count too: 12 written, 3 pending and 5 head lines give 15 - 5 + 1 = 11. While the head itself is
// not complete the result is held at 1.
qint64 RecordEvents::nextLine() const {
  const qint64 inFile = w_.MessLogLines + w_.MessLogPending.size();
  return std::max<qint64>(1, inFile - headLines_ + 1);
}

void RecordEvents::open(const QString &logPath, qsizetype headLines) {
  // A record still open is ended first, while its path, queue and counters are still there.
  // Without one this returns at once.
  close(0, 0, 0);
  headLines_ = headLines;
  path_ = QFileInfo(ev::eventsPathFor(logPath)).absoluteFilePath();
  waiting_.clear();
  written_ = 0;
  dropped_ = 0;
  failing_ = false;
  syncError_.clear();
  outage_ = {};
  alarmsSeen_.clear();
  w_.statusLine->clearPart(statusline::Slot::Events);
  // The same rule as the log: a link under the name is refused, not
  // followed.
  if (!file_.create(path_, lab::AnsiTextFile::FinalLink::Refuse)) {
    QString why = file_.errorString();
    if (why.endsWith(QLatin1Char('.')))
      why.chop(1);
    qCWarning(lcRecordEvents).noquote()
        << QStringLiteral("Ereignisdatei %1 nicht angelegt: %2; das "
                          "Messprotokoll läuft ohne sie")
               .arg(path_, why);
    statusline::Part part;
    part.before = QStringLiteral("Ereignisdatei ");
    part.path = path_;
    part.after = QStringLiteral(" nicht angelegt: %1").arg(why);
    part.warning = true;
    w_.statusLine->setPart(statusline::Slot::Events, part);
    // The file stays closed, so the events of this record are ignored and not queued.
    return;
  }
  // Lines are synced one by one only when the sync cannot take the handle.
  file_.setSyncEachLine(!sync_.attach(file_.handle()));
  // The header goes into the queue directly and reaches the file with the first event below, ahead
  // of it. It counts as a line in written_.
  waiting_ << ev::headerLine();
  const QDateTime now = w_.clock().now();
  lastTick_ = now;
  recordEvent(ev::RecordStart, QString(), QFileInfo(logPath).fileName(), now);
  for (Kalvora::Link link : AllLinks)
    linkChanged(int(link));
  // With outage_ and alarmsSeen_ emptied above, outages and alarms already under way are entered
  // at the start of the record; such an alarm keeps the time at which it came.
  alarmsChanged();
}

void RecordEvents::tick(const QDateTime &now) {
  if (!isOpen())
    return;
  // The two times are compared against the interval of the log's timer. One tick gives at most one
  // mark, either midnight or a clock jump.
  const ev::Mark mark =
      ev::markBetween(lastTick_, now, w_.TimerSaveMess.interval());
  if (mark == ev::Mark::Midnight)
    recordEvent(ev::Midnight, QString(), QString(), now);
  else if (mark == ev::Mark::ClockJump)
    recordEvent(ev::ClockJump, QString(),
                QStringLiteral("von %1").arg(ev::dateTimeText(lastTick_)), now);
  // Moved on only now, because the clock jump names the old time. The queue is then tried again
  // even without a new event; this is how writing resumes after a failure.
  lastTick_ = now;
  if (!waiting_.isEmpty())
    writeWaiting();
}

// This tells of the measurement log's disk. Should the event file fail for the same reason, the
// line waits in the queue.
void RecordEvents::diskFull(const QString &reason) {
  recordEvent(ev::DiskFullStart, QStringLiteral("Messprotokoll"), reason,
              w_.clock().now());
}

void RecordEvents::diskWritten(qint64 dropped) {
  recordEvent(ev::DiskFullEnd, QStringLiteral("Messprotokoll"),
              dropped > 0 ? QStringLiteral("%1 Zeilen verworfen").arg(dropped)
                          : QString(),
              w_.clock().now());
}

// The log line number is taken when the event is recorded, not when it is written, so an event
// that waits keeps its place in the log. `when` can lie before now, as for an alarm.
void RecordEvents::recordEvent(const QString &kind, const QString &source,
                               const QString &reason, const QDateTime &when) {
  if (!isOpen())
    return;
  // At the limit the new event is given up and the older ones stay; close reports the number.
  if (waiting_.size() >= MaxWaitingEvents) {
    ++dropped_;
    return;
  }
  waiting_ << ev::formatLine({when, nextLine(), kind, source, reason});
  writeWaiting();
}

void RecordEvents::linkChanged(int index) {
  if (!isOpen())
    return;
  const auto link = static_cast<Kalvora::Link>(index);
  const serial::CommPort *port = portOf(w_, link);
  // Stays empty while the link answers. A stale link is silent when its port is open; otherwise
  // its cable was pulled or the port is not open.
  QString reason;
  if (w_.isStale(link))
    reason = port->portOpen() ? ev::ReasonSilent
             : port->openFailure() == serial::OpenFailure::Lost
                 ? ev::ReasonCablePulled
                 : ev::ReasonPortNotOpen;
  // The reason last recorded for this link. A silent link whose cable is then pulled gives two
  // starts, "silent" and "pulled", and one end that names "pulled"; so the old reason is replaced
  // only after the event is recorded.
  QString &open = outage_[std::size_t(index)];
  if (reason == open)
    return;
  const QDateTime now = w_.clock().now();
  // A new reason starts a new span; the reader ends the old one there.
  if (reason.isEmpty())
    recordEvent(ev::OutageEnd, port->instrument(), open, now);
  else
    recordEvent(ev::OutageStart, port->instrument(), reason, now);
  open = reason;
}

// alarmsSeen_ runs parallel to the alarm list by position, so during a record the list may only
// grow at its end. The flags make repeated calls harmless.
void RecordEvents::alarmsChanged() {
  if (!isOpen())
    return;
  const QList<alarms::Entry> &entries = w_.alarmList.entries();
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const alarms::Entry &e = entries[i];
    if (i >= alarmsSeen_.size()) {
      // Alarms over before the record are not its business.
      if (!e.isActive()) {
        // Marked as fully told, which also keeps the positions of later entries in step.
        alarmsSeen_.append({true, true});
        continue;
      }
      recordEvent(ev::AlarmCame, e.name, e.text(), e.came);
      alarmsSeen_.append({false, false});
    }
    // Bound by reference, so the flags set below last. A new entry passes through here too: an
    // alarm already acknowledged gets both events in one call.
    auto &[acknowledged, went] = alarmsSeen_[i];
    if (!acknowledged && e.acknowledged) {
      acknowledged = true;
      recordEvent(ev::AlarmAcknowledged, e.name, e.text(), *e.acknowledged);
    }
    if (!went && e.went) {
      went = true;
      recordEvent(ev::AlarmWent, e.name, e.text(), *e.went);
    }
  }
}

void RecordEvents::writeWaiting() {
  if (waiting_.isEmpty() || !isOpen())
    return;
  const qint64 count = waiting_.size();
  // The sync learns the expected line count before the write and gets the old one back if it
  // fails. With 40 written and 3 waiting it is told 43, then 40 again on failure, and the three
  // lines stay queued.
  sync_.writing(written_ + count);
  if (!file_.writeLines(waiting_.constData(), count)) {
    sync_.writing(written_);
    told(false, file_.errorString());
    return;
  }
  written_ += count;
  waiting_.clear();
  sync_.request(written_);
  // A write that succeeds does not end the trouble while the last sync still reported an error.
  told(syncError_.isEmpty(), syncError_);
}

// The program log hears of a failure when it starts and when it is over;
// the status line shows it while it lasts.
void RecordEvents::told(bool ok, const QString &error) {
  // Nothing to tell unless the state changes. While a failure lasts, the text of its first error
  // stays in the status line.
  if (ok == !failing_)
    return;
  failing_ = !ok;
  if (failing_) {
    qCWarning(lcRecordEvents).noquote()
        << QStringLiteral("Ereignisdatei %1: nicht geschrieben (%2), %3 "
                          "Ereignisse warten")
               .arg(path_, error)
               .arg(waiting_.size());
    statusline::Part part;
    part.before = QStringLiteral("Ereignisdatei ");
    part.path = path_;
    part.after =
        QStringLiteral(": nicht geschrieben (%1), wird weiter versucht")
            .arg(error);
    part.warning = true;
    w_.statusLine->setPart(statusline::Slot::Events, part);
  } else {
    qCWarning(lcRecordEvents).noquote()
        << QStringLiteral("Ereignisdatei %1 wird wieder geschrieben")
               .arg(path_);
    w_.statusLine->clearPart(statusline::Slot::Events);
  }
}

void RecordEvents::syncOutcome() {
  // The outcome is taken even when the file is closed by now, and then ignored.
  const lab::DiskSync::Outcome o = sync_.takeOutcome();
  if (!o.reported || !isOpen())
    return;
  syncError_ = o.error == 0 ? QString()
                            : QStringLiteral("Sichern auf die Platte: %1")
                                  .arg(systemError(o.error));
  // While events wait, the failed write is what the status line shows; writeWaiting looks at
  // syncError_ once it gets through.
  if (waiting_.isEmpty())
    told(syncError_.isEmpty(), syncError_);
}

// `lines` counts the log's lines with its head. Lost lines are recorded before the end, so that
// the end stays the last event; each of these events also tries to write the whole queue once
// more.
void RecordEvents::close(qint64 lines, qint64 lost, qint64 notSafe) {
  if (!isOpen())
    return;
  const QDateTime now = w_.clock().now();
  if (lost > 0 || notSafe > 0) {
    QStringList what;
    if (lost > 0)
      what << QStringLiteral("%1 Zeilen fehlen").arg(lost);
    if (notSafe > 0)
      what << QStringLiteral("%1 Zeilen nicht gesichert").arg(notSafe);
    recordEvent(ev::LinesLost, QStringLiteral("Messprotokoll"),
                what.join(QStringLiteral(", ")), now);
  }
  // 105 lines with 5 head lines give 100. The lower bound serves the call from open, which passes
  // 0 and would otherwise give a negative count.
  recordEvent(
      ev::RecordEnd, QString(),
      QStringLiteral("%1 Zeilen").arg(std::max<qint64>(0, lines - headLines_)),
      now);
  // The log has had its own wait for the disk by now; an end by a signal
  // must not wait twice as long for the events.
  const int syncMs = std::min(w_.CloseSyncMs, EventsCloseSyncMs);
  // The grace covers the wait and one second more: a CloseSyncMs of 5000 is cut to 1000, and the
  // grace asked for is 2000. The wait needs the open file, so it comes before the close.
  lab::extendTerminationGrace(syncMs + 1000);
  const lab::DiskSync::Finish synced = sync_.finish(syncMs);
  QStringList trouble;
  if (!waiting_.isEmpty() || dropped_ > 0)
    trouble << QStringLiteral("%1 Ereignisse nicht geschrieben (%2)")
                   .arg(waiting_.size() + dropped_)
                   .arg(file_.errorString());
  // A wait that ran out counts as trouble too, even without an error or a known number of lines.
  if (synced.notSafe > 0 || synced.error != 0 || !synced.done)
    trouble << QStringLiteral("%1 Zeilen nicht gesichert%2")
                   .arg(synced.notSafe)
                   .arg(synced.error != 0 ? QStringLiteral(" (%1)").arg(
                                                systemError(synced.error))
                                          : QString());
  file_.close();
  if (trouble.isEmpty()) {
    w_.statusLine->clearPart(statusline::Slot::Events);
    return;
  }
  // Stays until the next record: the file misses events.
  const QString what = trouble.join(QStringLiteral(", "));
  qCWarning(lcRecordEvents).noquote()
      << QStringLiteral("Ereignisdatei %1 geschlossen; %2").arg(path_, what);
  statusline::Part part;
  part.before = QStringLiteral("Ereignisdatei ");
  part.path = path_;
  part.after = QStringLiteral(": %1").arg(what);
  part.warning = true;
  w_.statusLine->setPart(statusline::Slot::Events, part);
  // What could not be written is given up here; its number has been told above.
  waiting_.clear();
}

} // namespace kalvostation

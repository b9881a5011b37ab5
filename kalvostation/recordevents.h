#pragma once
// The record's events file (<SampleId>.events.csv, common/recordevents.h)
// while a record runs: created beside the log, one line a event, synced
// on a thread of its own as the log is. It watches the window's links and
// alarms itself; the record code tells it the record's start, ticks, disk
// trouble and end. Writing it never holds up or stops the record: events
// that cannot be written wait, and what goes wrong is told in the status
// line and the program log.

#include "common/ansifile.h"
#include "common/disksync.h"
#include "common/recordevents.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <array>

class Kalvora;
namespace alarms {
class AlarmList;
}

namespace kalvostation {

class RecordEvents final : public QObject {
  Q_OBJECT
public:
  explicit RecordEvents(Kalvora &window);
  ~RecordEvents() override;

  // The log at logPath was created, its head headLines long: the events
  // file goes beside it, starting with the record's start and the links
  // already out.
  void open(const QString &logPath, qsizetype headLines);
  bool isOpen() const { return file_.isOpen(); }
  QString path() const { return path_; }
  // The log tick at `now`, before its line: a midnight or a jump of the
  // clock since the last tick is marked; events that wait are tried again.
  void tick(const QDateTime &now);
  // Writing the log started failing (`reason`), or works again with every
  // waiting line in the file but `dropped`.
  void diskFull(const QString &reason);
  void diskWritten(qint64 dropped);
  // The record ends with `lines` in its log (head included): its end with
  // the data lines, what was lost, the file closed.
  void close(qint64 lines, qint64 lost, qint64 notSafe);

  // The alarm list changed: what came, was acknowledged or went since the
  // last look is written.
  void alarmsChanged();

public slots:
  // Any event of the record (a sensor fault, an alarm), belonging to the
  // next log line; nothing while no record runs.
  void recordEvent(const QString &kind, const QString &source,
                   const QString &reason, const QDateTime &when);

private:
  void linkChanged(int link);
  qint64 nextLine() const;
  void writeWaiting();
  void told(bool ok, const QString &error);
  void syncOutcome();

  Kalvora &w_;
  lab::AnsiTextFile file_;
  lab::DiskSync sync_;
  QString path_;
  QStringList waiting_;
  qint64 written_ = 0; // lines in the file, header included
  qint64 dropped_ = 0; // events dropped because too many waited
  qsizetype headLines_ = 0;
  QDateTime lastTick_;
  std::array<QString, 5> outage_{}; // each link's open outage: its reason
  // Per alarm entry: seen acknowledged, seen gone.
  QList<std::pair<bool, bool>> alarmsSeen_;
  bool failing_ = false;
  QString syncError_;
};

} // namespace kalvostation

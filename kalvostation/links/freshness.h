#pragma once
// Whether an instrument's values are still current: the time of its last
// complete answer against how long it may stay silent. An instrument that
// is polled answers every poll; one that sends unasked sends more often,
// so it may stay silent for less.
//
// Times are milliseconds since the epoch (lab::Clock::epochMs): the check
// runs with every line, and the local time is looked up only to write the
// texts of a stale link.

#include <QDateTime>
#include <QString>
#include <optional>

namespace links {

// How long each kind of instrument may stay silent before its values
// count as stale: a few of its poll intervals, or of its sending interval.
constexpr qint64 PolledSilenceMs = 3000;
constexpr qint64 UnaskedSilenceMs = 2000;

class Freshness {
public:
  explicit Freshness(qint64 limitMs) : limitMs_(limitMs) {}

  // The port opened (at start-up, after a replug or a new assignment):
  // until the first answer the silence counts from here.
  void portOpened(qint64 atMs);
  // A complete answer came.
  void answered(qint64 atMs);
  // Decides the state for `now`: stale when the port is closed, or when
  // the last answer (or, before the first, the opening) is older than the
  // limit. True when the state changed.
  bool evaluate(qint64 nowMs, bool portOpen);

  bool isStale() const { return stale_; }
  qint64 limitMs() const { return limitMs_; }
  std::optional<qint64> lastAnswer() const { return lastAnswer_; }
  // Since when nothing came: the last answer, before the first one the
  // opening; empty for a port never opened.
  std::optional<qint64> silentSince() const;
  // Milliseconds of silence at `nowMs` (0 when there is no reference).
  qint64 silentMs(qint64 nowMs) const;

private:
  qint64 limitMs_;
  std::optional<qint64> lastAnswer_;
  std::optional<qint64> opened_;
  // What the limit counts from: the last answer since the opening, else
  // the opening.
  std::optional<qint64> reference_;
  bool stale_ = false;
};

// "12 s", "5 min", "3 h": a silence for the operator, in whole units,
// seconds up to two minutes, minutes up to two hours.
QString silenceText(qint64 ms);

// A moment for the operator: its time of day in the user's form, the date
// before it when it is not the day of `nowMs`.
QString momentText(qint64 atMs, qint64 nowMs);

// The tooltip of a stale instrument's value captions, empty while its
// values are current: "keine Antwort seit 09:30:02", or for a closed port
// "Schnittstelle nicht verfügbar" with the last answer's time.
QString staleToolTip(const Freshness &f, bool portOpen, qint64 nowMs);

// The instrument in the status line while it is stale on an open port:
// "Waage: keine Antwort seit 12 s"; empty otherwise (a closed port is
// named with the ports).
QString silentStatusText(const QString &instrument, const Freshness &f,
                         bool portOpen, qint64 nowMs);

// One scanner channel that stopped answering while the others answer
// (channel 0 to 7, as the module counts them): its caption's tooltip
// "Kanal 3 antwortet nicht seit 09:30:02", and in the status line
// "Temperatur Produkt (Kanal 3): keine Antwort seit 5 s".
QString channelSilentToolTip(int channel, const Freshness &f, qint64 nowMs);
QString channelSilentStatusText(const QString &value, int channel,
                                const Freshness &f, qint64 nowMs);

} // namespace links

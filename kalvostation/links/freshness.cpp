#include "kalvostation/links/freshness.h"

#include "common/textforms.h"

#include <QLocale>
#include <algorithm>

namespace links {

void Freshness::portOpened(qint64 atMs) {
  opened_ = atMs;
  // An answer from before the opening says nothing about the new line.
  reference_ = atMs;
}

void Freshness::answered(qint64 atMs) {
  lastAnswer_ = atMs;
  reference_ = atMs;
}

std::optional<qint64> Freshness::silentSince() const {
  if (lastAnswer_)
    return lastAnswer_;
  return opened_;
}

qint64 Freshness::silentMs(qint64 nowMs) const {
  const auto since = silentSince();
  return since ? std::max<qint64>(0, nowMs - *since) : 0;
}

bool Freshness::evaluate(qint64 nowMs, bool portOpen) {
  bool stale = true;
  if (portOpen && reference_) {
    // A clock set back would otherwise keep the mark away until it has
    // caught up again.
    if (nowMs < *reference_)
      reference_ = nowMs;
    stale = nowMs - *reference_ > limitMs_;
  }
  const bool changed = stale != stale_;
  stale_ = stale;
  return changed;
}

QString silenceText(qint64 ms) {
  const qint64 s = std::max<qint64>(0, ms) / 1000;
  if (s < 120)
    return QStringLiteral("%1 s").arg(s);
  if (s < 120 * 60)
    return QStringLiteral("%1 min").arg(s / 60);
  return QStringLiteral("%1 h").arg(s / 3600);
}

QString momentText(qint64 atMs, qint64 nowMs) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(atMs);
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
  const QString time = lab::timeOfDayText(at.time());
  if (at.date() == now.date())
    return time;
  return QLocale().toString(at.date(), QLocale::ShortFormat) +
         QLatin1Char(' ') + time;
}

QString staleToolTip(const Freshness &f, bool portOpen, qint64 nowMs) {
  if (!f.isStale())
    return QString();
  const auto since = f.silentSince();
  if (!portOpen) {
    const QString closed = QStringLiteral("Schnittstelle nicht verfügbar");
    const auto last = f.lastAnswer();
    return last ? closed + QStringLiteral(", letzte Antwort um %1")
                               .arg(momentText(*last, nowMs))
                : closed;
  }
  return since ? QStringLiteral("keine Antwort seit %1")
                     .arg(momentText(*since, nowMs))
               : QStringLiteral("keine Antwort");
}

QString silentStatusText(const QString &instrument, const Freshness &f,
                         bool portOpen, qint64 nowMs) {
  if (!f.isStale() || !portOpen)
    return QString();
  return QStringLiteral("%1: keine Antwort seit %2")
      .arg(instrument, silenceText(f.silentMs(nowMs)));
}

QString channelSilentToolTip(int channel, const Freshness &f, qint64 nowMs) {
  const auto since = f.silentSince();
  return since ? QStringLiteral("Kanal %1 antwortet nicht seit %2")
                     .arg(channel)
                     .arg(momentText(*since, nowMs))
               : QStringLiteral("Kanal %1 antwortet nicht").arg(channel);
}

QString channelSilentStatusText(const QString &value, int channel,
                                const Freshness &f, qint64 nowMs) {
  return QStringLiteral("%1 (Kanal %2): keine Antwort seit %3")
      .arg(value)
      .arg(channel)
      .arg(silenceText(f.silentMs(nowMs)));
}

} // namespace links

#include "kalvostation/links/freshness.h"

#include "common/textforms.h"

#include <QLocale>
#include <algorithm>

namespace links {

void Freshness::portOpened(const QDateTime &at) {
  opened_ = at;
  // An answer from before the opening says nothing about the new line.
  reference_ = at;
}

void Freshness::answered(const QDateTime &at) {
  lastAnswer_ = at;
  reference_ = at;
}

std::optional<QDateTime> Freshness::silentSince() const {
  if (lastAnswer_)
    return lastAnswer_;
  return opened_;
}

qint64 Freshness::silentMs(const QDateTime &now) const {
  const auto since = silentSince();
  return since ? std::max<qint64>(0, since->msecsTo(now)) : 0;
}

bool Freshness::evaluate(const QDateTime &now, bool portOpen) {
  bool stale = true;
  if (portOpen && reference_) {
    // A clock set back would otherwise keep the mark away until it has
    // caught up again.
    if (now < *reference_)
      reference_ = now;
    stale = reference_->msecsTo(now) > limitMs_;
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

QString momentText(const QDateTime &at, const QDateTime &now) {
  const QString time = lab::timeOfDayText(at.time());
  if (at.date() == now.date())
    return time;
  return QLocale().toString(at.date(), QLocale::ShortFormat) +
         QLatin1Char(' ') + time;
}

QString staleToolTip(const Freshness &f, bool portOpen, const QDateTime &now) {
  if (!f.isStale())
    return QString();
  const auto since = f.silentSince();
  if (!portOpen) {
    const QString closed = QStringLiteral("Schnittstelle nicht verfügbar");
    const auto last = f.lastAnswer();
    return last ? closed + QStringLiteral(", letzte Antwort um %1")
                               .arg(momentText(*last, now))
                : closed;
  }
  return since ? QStringLiteral("keine Antwort seit %1")
                     .arg(momentText(*since, now))
               : QStringLiteral("keine Antwort");
}

QString silentStatusText(const QString &instrument, const Freshness &f,
                         bool portOpen, const QDateTime &now) {
  if (!f.isStale() || !portOpen)
    return QString();
  return QStringLiteral("%1: keine Antwort seit %2")
      .arg(instrument, silenceText(f.silentMs(now)));
}

QString channelSilentToolTip(int channel, const Freshness &f,
                             const QDateTime &now) {
  const auto since = f.silentSince();
  return since ? QStringLiteral("Kanal %1 antwortet nicht seit %2")
                     .arg(channel)
                     .arg(momentText(*since, now))
               : QStringLiteral("Kanal %1 antwortet nicht").arg(channel);
}

QString channelSilentStatusText(const QString &value, int channel,
                                const Freshness &f, const QDateTime &now) {
  return QStringLiteral("%1 (Kanal %2): keine Antwort seit %3")
      .arg(value)
      .arg(channel)
      .arg(silenceText(f.silentMs(now)));
}

} // namespace links

#include "kalvostation/links/freshness.h"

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

} // namespace links

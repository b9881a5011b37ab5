#include "kalvostation/mqtt/claim.h"

#include "kalvostation/mqtt/payload.h"

#include <QStringList>

namespace mqtt {

bool claimEarlier(const std::string &a, const std::string &b) {
  // The start time comes first, in one fixed-width UTC form.
  return a < b;
}

bool claimOfDeadProcess(const std::string &claim, const QString &thisHost,
                        const std::function<bool(qint64)> &running) {
  const QStringList parts =
      QString::fromStdString(claim).split(QLatin1Char(' '));
  if (parts.size() < 4 || parts[1] != thisHost ||
      parts[2] != QLatin1String("pid"))
    return false;
  bool ok = false;
  const qint64 pid = parts[3].toLongLong(&ok);
  return ok && !running(pid);
}

ClaimStep decideClaim(const ClaimInput &in, const QString &thisHost,
                      const std::function<bool(qint64)> &running) {
  const bool foreign = !in.claim.empty() && in.claim != in.own;
  switch (in.phase) {
  case ClaimPhase::Reading:
    if (in.event != ClaimEvent::Retained)
      return ClaimStep::Wait;
    // Free: nobody claims, our own claim from before a lost connection, a
    // process gone from here. A later claim whose station is not online
    // is one just being made, or one left: ours, earlier, stands against
    // it. Any other claim is watched, even with the status "offline": its
    // station may be just claiming.
    if (!foreign || claimOfDeadProcess(in.claim, thisHost, running) ||
        (in.status != Online && claimEarlier(in.own, in.claim)))
      return ClaimStep::Claim;
    return ClaimStep::Watch;
  case ClaimPhase::Watching:
    switch (in.event) {
    case ClaimEvent::Claim:
      // Cleared: free. Renewed: held. Another station claims it just now:
      // the earlier start stays.
      if (!foreign)
        return ClaimStep::Claim;
      if (in.claim == in.watched || claimEarlier(in.claim, in.own))
        return ClaimStep::Yield;
      return ClaimStep::Claim;
    case ClaimEvent::Status:
      // Its station says "online": live. Its will: free.
      return in.status == Online ? ClaimStep::Yield : ClaimStep::Claim;
    case ClaimEvent::Tick:
      return in.inPhase >= ClaimStaleAfter ? ClaimStep::Claim : ClaimStep::Wait;
    case ClaimEvent::Retained:
      break;
    }
    return ClaimStep::Wait;
  case ClaimPhase::Claiming:
    if (in.event == ClaimEvent::Tick) {
      if (in.echoed)
        return in.sinceEcho >= ClaimSettle ? ClaimStep::Publish
                                           : ClaimStep::Wait;
      return in.inPhase >= ClaimEchoWait ? ClaimStep::Publish : ClaimStep::Wait;
    }
    if (in.event != ClaimEvent::Claim || in.claim == in.own)
      return ClaimStep::Wait; // ours back: it settles first
    if (in.claim.empty())
      return ClaimStep::Reassert;
    // Crossed in flight: the earlier start stays. A later one was written
    // before ours reached the broker, so ours is the one it keeps.
    return claimEarlier(in.claim, in.own) ? ClaimStep::Yield : ClaimStep::Wait;
  case ClaimPhase::Publishing:
    if (in.event == ClaimEvent::Status)
      return in.status == Online ? ClaimStep::Wait : ClaimStep::Reassert;
    if (in.event != ClaimEvent::Claim || in.claim == in.own)
      return ClaimStep::Wait;
    if (in.claim.empty())
      return ClaimStep::Reassert;
    if (!claimEarlier(in.claim, in.own))
      return ClaimStep::Reassert;
    // An earlier claim: one that crossed ours gets its way; after that
    // only a station that keeps renewing it does, never a stray message.
    if (in.inPhase < ClaimContest || in.repeats >= ClaimRepeatsToYield)
      return ClaimStep::Yield;
    return ClaimStep::Reassert;
  }
  return ClaimStep::Wait;
}

} // namespace mqtt

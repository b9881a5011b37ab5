#pragma once
// Who may publish under a topic prefix: the rule the broker link follows
// with every claim and status it reads, as a plain function.
//
// A station's claim ("<start time UTC> <host> pid <pid> <client id>") is
// retained on "<prefix>/station" and renewed by its owner every
// ClaimRenewal, so a claim that nobody renews is seen to be stale: a
// single retained message, left by a station that died or written by a
// stranger, never keeps a station off for long. The broker's rules (an
// ACL that lets only the station's own user write its prefix) are the
// answer to a client that forges claims on purpose, again and again.

#include <QString>
#include <chrono>
#include <functional>
#include <string>

namespace mqtt {

// The owner writes its claim again this often while it publishes.
inline constexpr std::chrono::milliseconds ClaimRenewal{1000};
// A claim not renewed for this long is stale and taken over; the broker
// also drops the retained claim after about this time (its expiry).
inline constexpr std::chrono::milliseconds ClaimStaleAfter = 3 * ClaimRenewal;
// Claims that reach a station within this time of writing its own crossed
// it in flight (they come within a round trip, mostly before it settled):
// the earlier start stays. A later claim, by a station that did not watch
// for the owner's renewal or by any client, meets the owner's claim again.
inline constexpr std::chrono::milliseconds ClaimContest{2000};
// Our claim back, a claim that crossed it in flight comes within a round
// trip through the broker: until this time has passed the station does
// not publish, so the later of two that cross never says "online".
inline constexpr std::chrono::milliseconds ClaimSettle{1000};
// A claim of our own that has not come back in this time never will: the
// broker lets the station write its topics but not read them.
inline constexpr std::chrono::milliseconds ClaimEchoWait{5000};
// A station that publishes gives way to an earlier claim outside the
// contest only once that claim has been written this often: a live
// station renewing it, not one stray message.
inline constexpr int ClaimRepeatsToYield = 3;

enum class ClaimPhase {
  Reading,    // the retained claim and status are in (the barrier passed)
  Watching,   // a claim that may be held: waiting for its renewal
  Claiming,   // our claim written, waiting for it to come back and settle
  Publishing, // ours came back
};

enum class ClaimEvent {
  Retained, // at the barrier: `claim` and `status` are the retained ones
  Claim,    // a claim message came (`claim`; empty: cleared)
  Status,   // a status message came (`status`)
  Tick,     // time passed
};

struct ClaimInput {
  ClaimPhase phase = ClaimPhase::Reading;
  ClaimEvent event = ClaimEvent::Tick;
  std::string own;     // this station's claim
  std::string claim;   // the claim read, or the one that came
  std::string watched; // Watching: the claim watched
  std::string status;  // the prefix's status read
  // Since the phase began: watching, claiming, or since our claim was
  // written when publishing.
  std::chrono::milliseconds inPhase{0};
  // Publishing: how often this same foreign claim has come so far,
  // counting this one.
  int repeats = 1;
  // Claiming: our claim has come back, this long ago.
  bool echoed = false;
  std::chrono::milliseconds sinceEcho{0};
};

enum class ClaimStep {
  Wait,     // nothing to do
  Watch,    // a claim that may be held: watch it for a renewal
  Claim,    // write our claim
  Publish,  // ours stands: publish
  Reassert, // write our claim again; ours stands
  Yield,    // another station holds the prefix: leave
};

// thisHost and running(pid): a claim made on this host by a process that
// no longer runs is not held, whatever the broker still keeps.
ClaimStep decideClaim(const ClaimInput &in, const QString &thisHost,
                      const std::function<bool(qint64)> &running);

// Claims made at the same moment compare by start time, then host, pid
// and client id: true when `a` is the earlier (the one that stays).
bool claimEarlier(const std::string &a, const std::string &b);

// A claim made on this host by a process that no longer runs.
bool claimOfDeadProcess(const std::string &claim, const QString &thisHost,
                        const std::function<bool(qint64)> &running);

} // namespace mqtt

#pragma once
// The connection to the broker, in a thread of its own, so that nothing
// the broker or the network does (a slow name lookup, a connection that
// hangs, a broker that stops reading) ever waits in the window's thread.
// The window's side only hands over the newest payload per value: at most
// one waits per value, so what waits for the broker is bounded.

#include "kalvostation/mqtt/report.h"
#include "kalvostation/mqtt/settings.h"

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mqtt {

class BrokerLink {
public:
  struct Event {
    bool connected = false;
    Failure failure = Failure::Other; // when not connected
    QString detail;
    int retrySeconds = 0;
  };
  // Called on the link's thread; it must only pass the event on.
  using EventSink = std::function<void(const Event &)>;

  // topics: one per value, in the order offer() numbers them. The
  // password lives only here and in the library's copy.
  BrokerLink(const Settings &settings, std::string password,
             std::string statusTopic, std::vector<std::string> topics,
             EventSink sink);
  ~BrokerLink();
  BrokerLink(const BrokerLink &) = delete;
  BrokerLink &operator=(const BrokerLink &) = delete;

  // The newest payload of value `index`, sent retained as soon as the
  // connection allows; one still waiting is replaced. Never blocks on the
  // network.
  void offer(std::size_t index, const std::string &payload);

  // Says "offline" on the status topic and disconnects, waiting at most
  // about `goodbyeMs`; no events come after it. Called by the destructor.
  void stop(int goodbyeMs = 1000);

  struct Shared;

private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

} // namespace mqtt

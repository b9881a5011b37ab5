#include "serial/portfactory.h"

#include "serial/memorycommport.h"
#include "serial/qtcommport.h"

namespace serial {

CommPort *SystemPortFactory::create(QObject *parent) {
  return new QtCommPort(parent);
}

SystemPortFactory &SystemPortFactory::instance() {
  static SystemPortFactory factory;
  return factory;
}

CommPort *MemoryPortFactory::create(QObject *parent) {
  auto *p = new MemoryCommPort(parent);
  ports_.append(p);
  // The guard drops this connection when the factory goes first.
  QObject::connect(p, &QObject::destroyed, &guard_,
                   [this, p] { ports_.removeAll(p); });
  p->onOpen = [this](MemoryCommPort &port) {
    attempts_.append({port.commPort(), port.settings(), port.rThreshold(),
                      port.handshaking()});
  };
  // Availability is decided when the port opens, once its number is set.
  p->setAvailabilityCheck(
      [missing = missing_](int n) { return !missing.contains(n); });
  return p;
}

MemoryCommPort *MemoryPortFactory::port(int number) const {
  for (auto it = ports_.crbegin(); it != ports_.crend(); ++it)
    if ((*it)->commPort() == number)
      return *it;
  return nullptr;
}

} // namespace serial

#pragma once
// Windows get their port controls from a factory: programs hand out real
// ports, tests hand out ports in memory.

#include "serial/commport.h"

#include <QList>
#include <QObject>
#include <QSet>

namespace serial {

class MemoryCommPort;

class PortFactory {
public:
  virtual ~PortFactory() = default;
  // A new, closed port control owned by parent.
  virtual CommPort *create(QObject *parent) = 0;
};

class SystemPortFactory final : public PortFactory {
public:
  CommPort *create(QObject *parent) override;
  static SystemPortFactory &instance();
};

class MemoryPortFactory final : public PortFactory {
public:
  CommPort *create(QObject *parent) override;
  // Port numbers that cannot be opened (missing or busy); applies to
  // ports created after the call.
  void setMissing(QSet<int> numbers) { missing_ = std::move(numbers); }
  // Ports in the order they were created.
  const QList<MemoryCommPort *> &ports() const { return ports_; }
  // The port bound to that number (the last one created), or null.
  MemoryCommPort *port(int number) const;

  // Every attempt to open one of the ports, in order, with the line set-up
  // in force at that moment.
  struct OpenAttempt {
    int number;
    QString settings;
    int rThreshold;
    int handshaking;
  };
  const QList<OpenAttempt> &openAttempts() const { return attempts_; }

private:
  QSet<int> missing_;
  QList<MemoryCommPort *> ports_;
  QList<OpenAttempt> attempts_;
  QObject guard_;
};

} // namespace serial

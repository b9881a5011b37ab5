#include "serial/memorycommport.h"

namespace serial {

bool MemoryCommPort::openDevice() {
  if (onOpen)
    onOpen(*this);
  setDeviceName(QStringLiteral("memory:COM%1").arg(commPort()));
  if (!available_ || (availableFor_ && !availableFor_(commPort()))) {
    setOpenError(QStringLiteral("No such file or directory"),
                 OpenFailure::NoDevice);
    return false;
  }
  open_ = true;
  ++openCount_;
  return true;
}

void MemoryCommPort::setOutput(const QString &text) {
  if (!open_)
    return;
  const QByteArray bytes = text.toLatin1();
  sent_.append(bytes);
  writes_.append(bytes);
  if (onOutput)
    onOutput(bytes);
}

QString MemoryCommPort::input() {
  const QString text = QString::fromLatin1(rx_);
  rx_.clear();
  return text;
}

void MemoryCommPort::feed(const QByteArray &chunk) {
  if (!open_ || chunk.isEmpty())
    return;
  rx_.append(chunk);
  if (rThreshold() > 0)
    raise(comEvReceive);
}

void MemoryCommPort::feedBytewise(const QByteArray &bytes) {
  for (char c : bytes)
    feed(QByteArray(1, c));
}

void MemoryCommPort::setCts(bool on) {
  if (cts_ == on)
    return;
  cts_ = on;
  if (open_)
    raise(comEvCTS);
}
void MemoryCommPort::setDsr(bool on) {
  if (dsr_ == on)
    return;
  dsr_ = on;
  if (open_)
    raise(comEvDSR);
}
void MemoryCommPort::setCd(bool on) {
  if (cd_ == on)
    return;
  cd_ = on;
  if (open_)
    raise(comEvCD);
}
void MemoryCommPort::ring() {
  if (open_)
    raise(comEvRing);
}

void MemoryCommPort::unplug() {
  if (!open_)
    return;
  open_ = false;
  rx_.clear();
  emit connectionLost();
}

void MemoryCommPort::plugBack() {
  if (open_)
    return;
  open_ = true;
  emit reconnected();
}

QByteArray MemoryCommPort::takeSent() {
  QByteArray out = sent_;
  sent_.clear();
  writes_.clear();
  return out;
}

} // namespace serial

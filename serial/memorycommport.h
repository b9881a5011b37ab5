#pragma once
// A port in memory, for tests and in-process simulations: the test feeds
// received bytes in the chunks it chooses, raises line events and reads
// back every byte the program sent.

#include "serial/commport.h"

#include <QByteArray>
#include <QList>
#include <functional>

namespace serial {

class MemoryCommPort final : public CommPort {
  Q_OBJECT
public:
  explicit MemoryCommPort(QObject *parent = nullptr) : CommPort(parent) {}

  bool portOpen() const override { return open_; }
  void setOutput(const QString &text) override;
  QString input() override;
  int inBufferCount() const override { return static_cast<int>(rx_.size()); }

  void setRTSEnable(bool on) override { rts_ = on; }
  bool rtsEnable() const override { return rts_; }
  void setDTREnable(bool on) override { dtr_ = on; }
  bool dtrEnable() const override { return dtr_; }
  bool ctsHolding() const override { return cts_; }
  bool dsrHolding() const override { return dsr_; }
  bool cdHolding() const override { return cd_; }

  // --- the test's side ---
  // Whether opening succeeds (a missing or busy port when false).
  void setAvailable(bool yes) { available_ = yes; }
  void setAvailabilityCheck(std::function<bool(int)> check) {
    availableFor_ = std::move(check);
  }
  // Bytes arriving from the device: raises a receive event while open and
  // the threshold is set. Dropped while closed, as on a real line.
  void feed(const QByteArray &chunk);
  // Each byte in an event of its own.
  void feedBytewise(const QByteArray &bytes);
  // Modem lines changed by the device; each raises its event code.
  void setCts(bool on);
  void setDsr(bool on);
  void setCd(bool on);
  void ring();
  // A cable pulled while open, and plugged back.
  void unplug();
  void plugBack();
  // Any code (line errors included).
  void raiseEvent(int code) { raise(code); }

  QByteArray sent() const { return sent_; }
  // Every Output call separately.
  const QList<QByteArray> &writes() const { return writes_; }
  QByteArray takeSent();
  // Called after each Output with its bytes: lets a simulated device answer.
  std::function<void(const QByteArray &)> onOutput;
  int openCount() const { return openCount_; }
  // Called whenever the program tries to open the port, before it opens.
  std::function<void(MemoryCommPort &)> onOpen;

protected:
  bool openDevice() override;
  void closeDevice() override { open_ = false; }

private:
  bool available_ = true;
  std::function<bool(int)> availableFor_;
  bool open_ = false;
  int openCount_ = 0;
  bool rts_ = false, dtr_ = false, cts_ = false, dsr_ = false, cd_ = false;
  QByteArray rx_;
  QByteArray sent_;
  QList<QByteArray> writes_;
};

} // namespace serial

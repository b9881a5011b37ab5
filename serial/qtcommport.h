#pragma once
// The port control over a real serial device (Qt SerialPort).

#include "serial/commport.h"
#include "serial/modemlines.h"

#include <QByteArray>
#include <QTimer>
#include <memory>

class QSerialPort;

namespace serial {

// What a look at a line finds after a read of it failed or found nothing.
enum class LineProbe {
  Nothing, // no bytes now: the read found nothing, the device is there
  Bytes,   // bytes were waiting; they are appended
  Gone,    // hang-up, end of file or a read error: the device went away
};
// Looks at the line without waiting; bytes that wait are read and appended
// to into.
LineProbe probeLine(int fd, QByteArray &into);

// A device that goes away (a USB adapter pulled, a pseudo-terminal's far
// end closed) is noticed by the read notifier, which wakes on the hang-up;
// the port then closes and is tried again every second until it is back.
// The modem lines are watched only for a program that handles their
// events: by a helper thread waiting in the driver, or, where the driver
// cannot wait, by polling every LineWatchMs. Otherwise an idle port wakes
// the program only when bytes arrive.
class QtCommPort final : public CommPort {
  Q_OBJECT
public:
  explicit QtCommPort(QObject *parent = nullptr);
  ~QtCommPort() override;

  bool portOpen() const override;
  void setOutput(const QString &text) override;
  QString input() override;
  void flushOutput(int timeoutMs = 0) override;
  int inBufferCount() const override;

  void setRTSEnable(bool on) override;
  bool rtsEnable() const override { return rts_; }
  void setDTREnable(bool on) override;
  bool dtrEnable() const override { return dtr_; }
  bool ctsHolding() const override { return lines().cts; }
  bool dsrHolding() const override { return lines().dsr; }
  bool cdHolding() const override { return lines().cd; }

  // How often the modem lines are polled where the driver cannot wait for
  // them, and how soon a port that went away is tried again.
  static constexpr int LineWatchMs = 20;
  static constexpr int ReopenMs = 1000;

  // The ioctls behind the modem lines; tests put a stand-in here before
  // opening a port (null: the system's).
  static void setModemLineDriver(const ModemLineDriver *driver);

  // Whether the lines are being waited on in the driver, or polled.
  bool waitingOnLines() const { return waiter_ != nullptr; }
  bool pollingLines() const { return lineTimer_.isActive(); }

protected:
  bool openDevice() override;
  void closeDevice() override;
  void applyHandshaking() override;
  void applyModemLineEvents() override;

private:
  void onReadyRead();
  void onError(int error);
  void watchLines(bool report);
  void onLineWait(ModemLineWaiter::Result result);
  void startWatching();
  void stopWatching();
  ModemLines lines() const;
  bool hungUp() const;
  // After Qt reported a failed read: whether the device really went away.
  bool lineGone();
  void raiseReceived();
  void deviceGone();
  void tryReopen();
  bool configure();
  // Line set-up and watching after every successful open.
  void startLine();
  void pullWaiting();

  QSerialPort *port_;
  QTimer lineTimer_;
  QTimer reopenTimer_;
  std::unique_ptr<ModemLineWaiter> waiter_;
  QByteArray rx_;
  bool wantOpen_ = false;
  bool rts_ = false;
  bool dtr_ = false;
  ModemLines lines_;
  std::optional<ModemLineCounts> counts_;
  bool linesReadable_ = true;
  bool pulling_ = false;
  // Inside the receive event, right after the notifier's read.
  bool freshlyRead_ = false;
  bool goneQueued_ = false;
};

} // namespace serial

#pragma once
// The port control over a real serial device (Qt SerialPort).

#include "serial/commport.h"

#include <QByteArray>
#include <QTimer>

class QSerialPort;

namespace serial {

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
  bool ctsHolding() const override { return cts_; }
  bool dsrHolding() const override { return dsr_; }
  bool cdHolding() const override { return cd_; }

  // How often the modem lines are looked at, and how soon a port that
  // went away (a cable pulled) is tried again.
  static constexpr int LineWatchMs = 20;
  static constexpr int ReopenMs = 1000;

protected:
  bool openDevice() override;
  void closeDevice() override;
  void applyHandshaking() override;

private:
  void onReadyRead();
  void onError(int error);
  void watchLines(bool report);
  bool hungUp() const;
  void deviceGone();
  void tryReopen();
  bool configure();
  // Line set-up and watching after every successful open.
  void startLine();
  void pullWaiting();

  QSerialPort *port_;
  QTimer lineTimer_;
  QTimer reopenTimer_;
  QByteArray rx_;
  bool wantOpen_ = false;
  bool rts_ = false;
  bool dtr_ = false;
  bool cts_ = false, dsr_ = false, cd_ = false, ring_ = false;
  bool linesReadable_ = true;
  bool pulling_ = false;
};

} // namespace serial

#pragma once
// The serial port control of the suite's windows: one object per serial
// link, configured by properties, raising OnComm on the window's thread.
// Texts carry one character per byte (codes 0 to 255 unchanged).

#include <QObject>
#include <QString>
#include <optional>

namespace serial {

// Event codes as the programs read them from CommEvent.
enum CommEvent : int {
  comEvSend = 1,
  comEvReceive = 2,
  comEvCTS = 3,
  comEvDSR = 4,
  comEvCD = 5,
  comEvRing = 6,
  comEvEOF = 7,
};

// Line error codes, raised through OnComm like the events.
enum CommError : int {
  comEventBreak = 1001,
  comEventCTSTO = 1002,
  comEventDSRTO = 1003,
  comEventFrame = 1004,
  comEventOverrun = 1006,
  comEventCDTO = 1007,
  comEventRxOver = 1008,
  comEventRxParity = 1009,
  comEventTxFull = 1010,
  comEventDCB = 1011,
};

enum Handshake : int {
  comNone = 0,
  comXOnXOff = 1,
  comRTS = 2,
  comRTSXOnXOff = 3,
};

// "9600,n,8,1" and its relatives.
struct LineSettings {
  int baud = 9600;
  char parity = 'n'; // n, e, o, m, s
  int dataBits = 8;
  int stopBitsTimesTen = 10; // 10, 15 or 20
  static std::optional<LineSettings> parse(const QString &text);
  // Time in microseconds one character takes on the line.
  double microsecondsPerChar() const;
};

// Why a port could not be opened, as far as the operator can act on it.
enum class OpenFailure {
  None,
  NoDevice,   // no such device: adapter not plugged in, or wrong mapping
  Permission, // the user may not open it
  Busy,       // another program holds it
  StaleLock,  // a lock file of an ended program that this user cannot remove
  Lost,       // went away while open; tried again
  Other,      // see openError()
};

class CommPort : public QObject {
  Q_OBJECT
public:
  explicit CommPort(QObject *parent = nullptr);
  ~CommPort() override = default;

  void setCommPort(int number) { commPort_ = number; }
  int commPort() const { return commPort_; }

  // The instrument on this port, for the operator's messages and the log:
  // a short name ("Druckplatine") and the model ("MSC1211").
  void setInstrument(const QString &name, const QString &model = QString()) {
    instrument_ = name;
    model_ = model;
  }
  QString instrument() const { return instrument_; }
  QString instrumentModel() const { return model_; }
  // "COM8 (Druckplatine)", or "COM8" without an instrument.
  QString portLabel() const;

  // False (and the old settings kept) for a text that is no line setting.
  bool setSettings(const QString &text);
  QString settings() const { return settingsText_; }
  const LineSettings &lineSettings() const { return line_; }

  void setRThreshold(int n) { rThreshold_ = n; }
  int rThreshold() const { return rThreshold_; }

  void setHandshaking(int mode);
  int handshaking() const { return handshaking_; }

  // Opening a port that is missing or busy leaves it closed; openError()
  // then says why. Nothing is thrown.
  void setPortOpen(bool open);
  virtual bool portOpen() const = 0;
  QString openError() const { return openError_; }
  OpenFailure openFailure() const {
    return lost_ && !portOpen() ? OpenFailure::Lost : openFailure_;
  }
  // The device the port number resolved to at the last open.
  QString deviceName() const { return deviceName_; }
  // What was wrong with the ports file at the last open, naming the file;
  // empty when nothing was.
  QString portsFileProblem() const { return portsFileProblem_; }

  // Sends every character as one byte; nothing is added. Dropped while the
  // port is closed. Returns at once.
  virtual void setOutput(const QString &text) = 0;
  // Hands what Output has queued to the operating system now, without
  // reading anything (no receive event can run inside). With a timeout,
  // also waits up to that long until the bytes have left.
  virtual void flushOutput(int timeoutMs = 0) { (void)timeoutMs; }
  // Every character waiting, removed from the port; empty when none.
  virtual QString input() = 0;
  // Number of characters waiting.
  virtual int inBufferCount() const = 0;

  int commEvent() const { return commEvent_; }

  // Whether the program handles the modem-line events (changes of CTS,
  // DSR, CD and ring). Only then is a port watched for them; a program
  // that handles none saves the wake-ups. The present states of the lines
  // read the same either way. Off until set.
  void setModemLineEvents(bool on);
  bool modemLineEvents() const { return modemLineEvents_; }

  virtual void setRTSEnable(bool on) = 0;
  virtual bool rtsEnable() const = 0;
  virtual void setDTREnable(bool on) = 0;
  virtual bool dtrEnable() const = 0;
  virtual bool ctsHolding() const = 0;
  virtual bool dsrHolding() const = 0;
  virtual bool cdHolding() const = 0;

signals:
  void OnComm();
  // The device went away while open (a cable pulled) and the port closed;
  // it is tried again until it is back.
  void connectionLost();
  // The device is back and the port open again, or one that was missing
  // when the port was opened has appeared. Whatever arrived before the
  // loss belongs to no line that can still complete.
  void reconnected();

protected:
  virtual bool openDevice() = 0;
  virtual void closeDevice() = 0;
  virtual void applyHandshaking() {}
  virtual void applyModemLineEvents() {}
  void setOpenError(const QString &e, OpenFailure kind = OpenFailure::Other) {
    openError_ = e;
    openFailure_ = kind;
  }
  void setDeviceName(const QString &d) { deviceName_ = d; }
  void setPortsFileProblem(const QString &p) { portsFileProblem_ = p; }
  // Raises OnComm with the code. An event that comes up while a handler
  // of this port runs is raised after it, so handlers never nest.
  void raise(int code);

private:
  int commPort_ = 1;
  QString settingsText_ = QStringLiteral("9600,n,8,1");
  LineSettings line_;
  int rThreshold_ = 0;
  int handshaking_ = comNone;
  int commEvent_ = 0;
  bool modemLineEvents_ = false;
  bool dispatching_ = false;
  QList<int> pending_;
  QString openError_;
  OpenFailure openFailure_ = OpenFailure::None;
  QString deviceName_;
  QString portsFileProblem_;
  QString instrument_, model_;
  bool lost_ = false;
};

} // namespace serial

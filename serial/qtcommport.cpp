#include "serial/qtcommport.h"

#include "serial/portmap.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <poll.h>
#include <unistd.h>

namespace serial {

namespace {
// Bytes kept for the program between two reads. A program that never reads
// would otherwise let a streaming device grow memory without end; the
// oldest bytes go first and an overflow event tells the program.
constexpr qsizetype MaxWaiting = 64 * 1024;
} // namespace

QtCommPort::QtCommPort(QObject *parent)
    : CommPort(parent), port_(new QSerialPort(this)) {
  connect(port_, &QSerialPort::readyRead, this, &QtCommPort::onReadyRead);
  connect(port_, &QSerialPort::errorOccurred, this,
          [this](QSerialPort::SerialPortError e) { onError(int(e)); });
  lineTimer_.setInterval(LineWatchMs);
  connect(&lineTimer_, &QTimer::timeout, this, [this] { watchLines(true); });
  reopenTimer_.setInterval(ReopenMs);
  connect(&reopenTimer_, &QTimer::timeout, this, &QtCommPort::tryReopen);
}

QtCommPort::~QtCommPort() {
  lineTimer_.stop();
  reopenTimer_.stop();
  if (port_->isOpen())
    port_->close();
}

bool QtCommPort::portOpen() const { return port_->isOpen(); }

bool QtCommPort::configure() {
  const LineSettings &s = lineSettings();
  bool ok = port_->setBaudRate(s.baud);
  ok = port_->setDataBits(static_cast<QSerialPort::DataBits>(
           s.dataBits < 5 ? 5 : s.dataBits)) &&
       ok;
  QSerialPort::Parity parity = QSerialPort::NoParity;
  switch (s.parity) {
  case 'e':
    parity = QSerialPort::EvenParity;
    break;
  case 'o':
    parity = QSerialPort::OddParity;
    break;
  case 'm':
    parity = QSerialPort::MarkParity;
    break;
  case 's':
    parity = QSerialPort::SpaceParity;
    break;
  default:
    break;
  }
  ok = port_->setParity(parity) && ok;
  ok = port_->setStopBits(s.stopBitsTimesTen == 20 ? QSerialPort::TwoStop
                          : s.stopBitsTimesTen == 15
                              ? QSerialPort::OneAndHalfStop
                              : QSerialPort::OneStop) &&
       ok;
  applyHandshaking();
  return ok;
}

void QtCommPort::applyHandshaking() {
  if (!port_->isOpen())
    return;
  switch (handshaking()) {
  case comXOnXOff:
    port_->setFlowControl(QSerialPort::SoftwareControl);
    break;
  case comRTS:
  case comRTSXOnXOff: // Qt has no combined mode; RTS/CTS is the one that
                      // matters
    port_->setFlowControl(QSerialPort::HardwareControl);
    break;
  default:
    port_->setFlowControl(QSerialPort::NoFlowControl);
    break;
  }
}

bool QtCommPort::openDevice() {
  wantOpen_ = true;
  const QString device = devicePathForPort(commPort());
  setDeviceName(device);
  port_->setPortName(device);
  if (!port_->open(QIODevice::ReadWrite)) {
    // Qt reports a busy or locked device as a permission error too; a
    // device this user may open is held by someone else.
    OpenFailure kind = OpenFailure::Other;
    if (port_->error() == QSerialPort::DeviceNotFoundError ||
        !QFileInfo::exists(device))
      kind = OpenFailure::NoDevice;
    else if (port_->error() == QSerialPort::PermissionError)
      kind = ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0
                 ? OpenFailure::Busy
                 : OpenFailure::Permission;
    setOpenError(port_->errorString(), kind);
    return false;
  }
  // Opened anew (a new mapping): no retry of an old device is due.
  reopenTimer_.stop();
  startLine();
  return true;
}

void QtCommPort::startLine() {
  configure();
  // Lines that cannot be set (a pseudo-terminal) keep the state asked for.
  port_->setDataTerminalReady(dtr_);
  if (handshaking() != comRTS && handshaking() != comRTSXOnXOff)
    port_->setRequestToSend(rts_);
  linesReadable_ = true;
  watchLines(false);
  lineTimer_.start();
}

void QtCommPort::closeDevice() {
  wantOpen_ = false;
  reopenTimer_.stop();
  lineTimer_.stop();
  port_->close();
  rx_.clear();
}

void QtCommPort::tryReopen() {
  if (!wantOpen_) {
    reopenTimer_.stop();
    return;
  }
  port_->setPortName(deviceName());
  if (port_->open(QIODevice::ReadWrite)) {
    reopenTimer_.stop();
    startLine();
    rx_.clear();
    emit reconnected();
  }
}

void QtCommPort::onError(int error) {
  if (error != QSerialPort::ResourceError)
    return;
  // The device went away (a USB adapter pulled, a pseudo-terminal's master
  // closed). Close it outside Qt's own handler and keep trying, so a
  // replugged cable works again without restarting the program.
  QMetaObject::invokeMethod(this, &QtCommPort::deviceGone,
                            Qt::QueuedConnection);
}

void QtCommPort::pullWaiting() {
  const QByteArray chunk = port_->readAll();
  if (chunk.isEmpty())
    return;
  rx_.append(chunk);
  if (rx_.size() > MaxWaiting) {
    rx_.remove(0, rx_.size() - MaxWaiting);
    raise(comEventRxOver);
  }
}

void QtCommPort::onReadyRead() {
  if (pulling_)
    return;
  pullWaiting();
  if (!rx_.isEmpty() && rThreshold() > 0)
    raise(comEvReceive);
}

QString QtCommPort::input() {
  if (port_->isOpen()) {
    // Take what the system already holds, without waiting, so a caller
    // that reads right after sending sees every byte that has arrived.
    pulling_ = true;
    port_->waitForReadyRead(0);
    pulling_ = false;
    pullWaiting();
  }
  const QString text = QString::fromLatin1(rx_);
  rx_.clear();
  return text;
}

int QtCommPort::inBufferCount() const { return static_cast<int>(rx_.size()); }

void QtCommPort::setOutput(const QString &text) {
  if (!port_->isOpen())
    return;
  port_->write(text.toLatin1());
}

void QtCommPort::flushOutput(int timeoutMs) {
  if (!port_->isOpen())
    return;
  port_->flush();
  if (timeoutMs <= 0)
    return;
  // Waiting may read arriving bytes too; their event comes after the
  // caller's handler, never inside it.
  pulling_ = true;
  QDeadlineTimer deadline(timeoutMs);
  while (port_->isOpen() && port_->bytesToWrite() > 0 &&
         !deadline.hasExpired()) {
    if (!port_->waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
      break;
  }
  pulling_ = false;
  if (port_->isOpen() && port_->bytesAvailable() > 0)
    QMetaObject::invokeMethod(this, &QtCommPort::onReadyRead,
                              Qt::QueuedConnection);
}

void QtCommPort::setRTSEnable(bool on) {
  rts_ = on;
  if (port_->isOpen() && handshaking() != comRTS &&
      handshaking() != comRTSXOnXOff)
    port_->setRequestToSend(on);
}

void QtCommPort::setDTREnable(bool on) {
  dtr_ = on;
  if (port_->isOpen())
    port_->setDataTerminalReady(on);
}

bool QtCommPort::hungUp() const {
  // A pseudo-terminal whose far end closed reads as end of file, which Qt
  // does not report as an error; a poll for the hang-up sees it.
  const int fd = static_cast<int>(port_->handle());
  if (fd < 0)
    return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void QtCommPort::deviceGone() {
  if (!port_->isOpen())
    return;
  lineTimer_.stop();
  port_->close();
  port_->clearError();
  if (wantOpen_)
    reopenTimer_.start();
  emit connectionLost();
}

void QtCommPort::watchLines(bool report) {
  if (!port_->isOpen())
    return;
  if (hungUp()) {
    deviceGone();
    return;
  }
  if (!linesReadable_)
    return;
  const QSerialPort::PinoutSignals pins = port_->pinoutSignals();
  if (port_->error() == QSerialPort::UnsupportedOperationError ||
      port_->error() == QSerialPort::UnknownError) {
    // Pseudo-terminals and some adapters have no modem lines.
    port_->clearError();
    linesReadable_ = false;
    return;
  }
  const bool cts = pins & QSerialPort::ClearToSendSignal;
  const bool dsr = pins & QSerialPort::DataSetReadySignal;
  const bool cd = pins & QSerialPort::DataCarrierDetectSignal;
  const bool ring = pins & QSerialPort::RingIndicatorSignal;
  const bool ctsChanged = cts != cts_, dsrChanged = dsr != dsr_,
             cdChanged = cd != cd_, ringChanged = ring != ring_;
  cts_ = cts;
  dsr_ = dsr;
  cd_ = cd;
  ring_ = ring;
  if (!report)
    return;
  if (ctsChanged)
    raise(comEvCTS);
  if (dsrChanged)
    raise(comEvDSR);
  if (cdChanged)
    raise(comEvCD);
  if (ringChanged)
    raise(comEvRing);
}

} // namespace serial

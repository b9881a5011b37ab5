#include "serial/qtcommport.h"
#include "serial/portstatus.h"

#include "serial/portmap.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace serial {

namespace {
// Bytes kept for the program between two reads. A program that never reads
// would otherwise let a streaming device grow memory without end; the
// oldest bytes go first and an overflow event tells the program.
constexpr qsizetype MaxWaiting = 64 * 1024;

const ModemLineDriver *lineDriver = nullptr;
const ModemLineDriver &driver() {
  return lineDriver ? *lineDriver : systemModemLineDriver();
}
} // namespace

LineProbe probeLine(int fd, QByteArray &into) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0)
    return errno == EINTR ? LineProbe::Nothing : LineProbe::Gone;
  // A hung-up terminal (its device unplugged, a pseudo-terminal's master
  // closed) says so here, and its reads give the end of file.
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
    return LineProbe::Gone;
  if (!(p.revents & POLLIN))
    return LineProbe::Nothing;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, n);
    return LineProbe::Bytes;
  }
  // A terminal set to return at once reads 0 bytes when none wait; only
  // the errors of a device that went away are a loss.
  if (n < 0 &&
      (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF))
    return LineProbe::Gone;
  return LineProbe::Nothing;
}

void QtCommPort::setModemLineDriver(const ModemLineDriver *d) {
  lineDriver = d;
}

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
  stopWatching();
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
  const PortLookup lookup = lookupPort(commPort());
  setDeviceName(lookup.device);
  setPortsFileProblem(lookup.fileProblem);
  if (lookup.unknown) {
    setDeviceName(portsConfigPath());
    setOpenError(lookup.fileProblem);
    return false;
  }
  port_->setPortName(lookup.device);
  if (!port_->open(QIODevice::ReadWrite)) {
    // Qt reports a busy or locked device as a permission error too; a
    // device this user may open is held by someone else.
    OpenFailure kind = OpenFailure::Other;
    if (port_->error() == QSerialPort::DeviceNotFoundError ||
        !QFileInfo::exists(lookup.device))
      kind = OpenFailure::NoDevice;
    else if (port_->error() == QSerialPort::PermissionError)
      kind = ::access(QFile::encodeName(lookup.device).constData(),
                      R_OK | W_OK) == 0
                 ? OpenFailure::Busy
                 : OpenFailure::Permission;
    if (kind == OpenFailure::Busy) {
      const QString stale = staleLockFile(lookup.device);
      if (!stale.isEmpty()) {
        setOpenError(stale, OpenFailure::StaleLock);
        return false;
      }
    }
    setOpenError(port_->errorString(), kind);
    // An adapter not plugged in yet (or a by-id name that appears once it
    // is) is tried again every second, as a lost one is.
    if (kind == OpenFailure::NoDevice)
      reopenTimer_.start();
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
  counts_.reset();
  linesReadable_ = true;
  watchLines(false);
  startWatching();
}

void QtCommPort::applyModemLineEvents() {
  if (modemLineEvents())
    startWatching();
  else
    stopWatching();
}

void QtCommPort::startWatching() {
  if (!port_->isOpen() || !modemLineEvents() || !linesReadable_ || waiter_ ||
      lineTimer_.isActive())
    return;
  counts_ = driver().counts(static_cast<int>(port_->handle()));
  // The report comes from the helper thread; the events are raised here.
  // The waiter is gone before this object, so nothing arrives for it later.
  waiter_ = std::make_unique<ModemLineWaiter>(
      driver(), static_cast<int>(port_->handle()),
      [this](ModemLineWaiter::Result r) {
        QMetaObject::invokeMethod(
            this, [this, r] { onLineWait(r); }, Qt::QueuedConnection);
      });
}

void QtCommPort::stopWatching() {
  waiter_.reset();
  lineTimer_.stop();
}

void QtCommPort::onLineWait(ModemLineWaiter::Result result) {
  switch (result) {
  case ModemLineWaiter::Result::Changed:
    if (waiter_)
      watchLines(true);
    break;
  case ModemLineWaiter::Result::Unsupported:
    // The driver cannot wait for the lines: look at them periodically.
    if (!waiter_)
      break;
    waiter_.reset();
    watchLines(true);
    lineTimer_.start();
    break;
  case ModemLineWaiter::Result::Gone:
    if (!waiter_)
      break;
    waiter_.reset();
    if (hungUp())
      deviceGone();
    else
      lineTimer_.start();
    break;
  }
}

void QtCommPort::closeDevice() {
  wantOpen_ = false;
  reopenTimer_.stop();
  stopWatching();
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
  // Qt takes a read of its notifier that brings no bytes for a failure and
  // names it by whatever errno holds then: a resource error for EAGAIN or
  // EIO (and stops reading), a read error otherwise. A device that went
  // away reads like that (EIO, or the end of file of a hung-up terminal),
  // but so does a read that finds nothing because input() took the bytes
  // between the event loop's poll and the notification: a terminal set to
  // return at once reads 0 bytes, and errno still holds what an unrelated
  // call left, on a desktop often EAGAIN from the X connection. Only the
  // line itself tells which.
  if (goneQueued_ || !port_->isOpen() || error == QSerialPort::NoError ||
      error == QSerialPort::TimeoutError)
    return;
  if (!lineGone()) {
    port_->clearError();
    return;
  }
  // Closed outside Qt's own handler and tried again, so a replugged cable
  // works again without restarting the program.
  goneQueued_ = true;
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
  raiseReceived();
}

void QtCommPort::raiseReceived() {
  if (!rx_.isEmpty() && rThreshold() > 0) {
    freshlyRead_ = true;
    raise(comEvReceive);
    freshlyRead_ = false;
  }
}

QString QtCommPort::input() {
  if (port_->isOpen() && !freshlyRead_) {
    // Take what the system already holds, without waiting, so a caller
    // that reads right after sending sees every byte that has arrived.
    // The receive event has just read; what comes later raises its own.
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
  QByteArray bytes = text.toLatin1();
  if (port_->bytesToWrite() == 0) {
    // Nothing waits before it: the driver takes the bytes at once. Handed
    // to Qt, they would switch its write notifier on and off again, an
    // extra round of the event loop for every request a poll sends.
    const ssize_t n = ::write(static_cast<int>(port_->handle()),
                              bytes.constData(), bytes.size());
    if (n == bytes.size())
      return;
    if (n > 0)
      bytes.remove(0, n);
    // What the driver could not take yet (or an error) goes the usual way,
    // so Qt queues it and reports what goes wrong.
  }
  port_->write(bytes);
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
  const int fd = static_cast<int>(port_->handle());
  if (fd < 0)
    return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool QtCommPort::lineGone() {
  const int fd = static_cast<int>(port_->handle());
  if (fd < 0)
    return true;
  // What Qt holds first, so the bytes stay in order; taking it also
  // switches Qt's notifier on again where the error switched it off.
  pullWaiting();
  QByteArray more;
  const LineProbe seen = probeLine(fd, more);
  if (!more.isEmpty()) {
    rx_.append(more);
    if (rx_.size() > MaxWaiting) {
      rx_.remove(0, rx_.size() - MaxWaiting);
      raise(comEventRxOver);
    }
  }
  // Bytes taken here, outside the notifier's read, get their event next.
  if (!rx_.isEmpty() && !pulling_)
    QMetaObject::invokeMethod(this, &QtCommPort::raiseReceived,
                              Qt::QueuedConnection);
  if (seen == LineProbe::Gone)
    return true;
  // A node that vanished (an adapter unplugged, a link removed) is gone
  // even when its open handle has not been told yet.
  return !deviceName().isEmpty() && !QFileInfo::exists(deviceName());
}

ModemLines QtCommPort::lines() const {
  // Watched lines are kept up to date; others are read when asked for.
  if (!port_->isOpen() || !linesReadable_ || waiter_ || lineTimer_.isActive())
    return lines_;
  return driver().read(static_cast<int>(port_->handle())).value_or(lines_);
}

void QtCommPort::deviceGone() {
  goneQueued_ = false;
  if (!port_->isOpen())
    return;
  stopWatching();
  port_->close();
  port_->clearError();
  if (wantOpen_)
    reopenTimer_.start();
  emit connectionLost();
}

void QtCommPort::watchLines(bool report) {
  if (!port_->isOpen() || !linesReadable_)
    return;
  const int fd = static_cast<int>(port_->handle());
  const std::optional<ModemLines> now = driver().read(fd);
  if (!now) {
    // Pseudo-terminals and some adapters have no modem lines.
    linesReadable_ = false;
    stopWatching();
    return;
  }
  // The driver's counts see a ring pulse that is over by the time the
  // line is read; without counts only the states tell.
  const std::optional<ModemLineCounts> counts = driver().counts(fd);
  const bool counted = counts && counts_;
  const ModemLineCounts c = counts.value_or(ModemLineCounts{});
  const ModemLineCounts was = counts_.value_or(ModemLineCounts{});
  const bool ctsChanged =
      now->cts != lines_.cts || (counted && c.cts != was.cts);
  const bool dsrChanged =
      now->dsr != lines_.dsr || (counted && c.dsr != was.dsr);
  const bool cdChanged = now->cd != lines_.cd || (counted && c.cd != was.cd);
  const bool ringChanged =
      now->ring != lines_.ring || (counted && c.ring != was.ring);
  lines_ = *now;
  counts_ = counts;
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

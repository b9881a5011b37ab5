#include "serial/commport.h"

#include "common/logging.h"
#include "serial/portstatus.h"

#include <QStringList>

namespace serial {

CommPort::CommPort(QObject *parent) : QObject(parent) {
  // A lost port is not open, and says so, until it is back.
  connect(this, &CommPort::connectionLost, this, [this] {
    lost_ = true;
    qCWarning(lcSerial).noquote() << portProblemText(*this);
  });
  connect(this, &CommPort::reconnected, this, [this] {
    if (!lost_) {
      // A device that was missing when the port was opened has appeared.
      if (openFailure_ == OpenFailure::None)
        return;
      openError_.clear();
      openFailure_ = OpenFailure::None;
      qCWarning(lcSerial).noquote()
          << QStringLiteral("%1 offen: %2 (%3)")
                 .arg(portLabel(), deviceName(), settingsText_);
      return;
    }
    lost_ = false;
    qCWarning(lcSerial).noquote()
        << QStringLiteral("%1 wieder offen: %2").arg(portLabel(), deviceName());
  });
}

QString CommPort::portLabel() const {
  if (instrument_.isEmpty())
    return QStringLiteral("COM%1").arg(commPort_);
  return QStringLiteral("COM%1 (%2)").arg(commPort_).arg(instrument_);
}

std::optional<LineSettings> LineSettings::parse(const QString &text) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 4)
    return std::nullopt;
  LineSettings s;
  bool ok = false;
  s.baud = parts[0].trimmed().toInt(&ok);
  if (!ok || s.baud <= 0)
    return std::nullopt;
  const QString p = parts[1].trimmed().toLower();
  if (p.size() != 1 || !QStringLiteral("neoms").contains(p[0]))
    return std::nullopt;
  s.parity = p[0].toLatin1();
  s.dataBits = parts[2].trimmed().toInt(&ok);
  if (!ok || s.dataBits < 4 || s.dataBits > 8)
    return std::nullopt;
  const QString stop = parts[3].trimmed();
  if (stop == QLatin1String("1"))
    s.stopBitsTimesTen = 10;
  else if (stop == QLatin1String("1.5"))
    s.stopBitsTimesTen = 15;
  else if (stop == QLatin1String("2"))
    s.stopBitsTimesTen = 20;
  else
    return std::nullopt;
  return s;
}

double LineSettings::microsecondsPerChar() const {
  const double bits =
      1.0 + dataBits + (parity == 'n' ? 0 : 1) + stopBitsTimesTen / 10.0;
  return bits * 1e6 / baud;
}

bool CommPort::setSettings(const QString &text) {
  const auto parsed = LineSettings::parse(text);
  if (!parsed)
    return false;
  line_ = *parsed;
  settingsText_ = text;
  return true;
}

void CommPort::setHandshaking(int mode) {
  if (mode < comNone || mode > comRTSXOnXOff)
    return;
  handshaking_ = mode;
  if (portOpen())
    applyHandshaking();
}

void CommPort::setModemLineEvents(bool on) {
  if (on == modemLineEvents_)
    return;
  modemLineEvents_ = on;
  if (portOpen())
    applyModemLineEvents();
}

void CommPort::setPortOpen(bool open) {
  if (open == portOpen()) {
    // A closed port may still be waiting for its device: it stops trying.
    if (!open)
      closeDevice();
    return;
  }
  lost_ = false;
  if (open) {
    openError_.clear();
    openFailure_ = OpenFailure::None;
    if (openDevice())
      qCInfo(lcSerial).noquote()
          << QStringLiteral("%1 offen: %2 (%3)")
                 .arg(portLabel(), deviceName(), settingsText_);
    else
      qCWarning(lcSerial).noquote() << portProblemText(*this);
  } else {
    closeDevice();
    qCInfo(lcSerial).noquote()
        << QStringLiteral("%1 geschlossen").arg(portLabel());
  }
}

void CommPort::raise(int code) {
  if (dispatching_) {
    if (!pending_.contains(code))
      pending_.append(code);
    return;
  }
  dispatching_ = true;
  commEvent_ = code;
  emit OnComm();
  while (!pending_.isEmpty()) {
    const int next = pending_.takeFirst();
    if (next == comEvReceive && inBufferCount() == 0)
      continue; // already read by the handler that ran
    commEvent_ = next;
    emit OnComm();
  }
  dispatching_ = false;
}

} // namespace serial

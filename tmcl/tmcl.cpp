#include "tmcl/tmcl.h"

#include "common/logging.h"

#include <QDeadlineTimer>

namespace tmcl {

Frame buildFrame(int cmd, int cmdType, int motor, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  Frame f{};
  f[0] = ModuleAddress;
  f[1] = static_cast<std::uint8_t>(cmd);
  f[2] = static_cast<std::uint8_t>(cmdType);
  f[3] = static_cast<std::uint8_t>(motor);
  f[4] = static_cast<std::uint8_t>((v >> 24) & 0xFF);
  f[5] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
  f[6] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  f[7] = static_cast<std::uint8_t>(v & 0xFF);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 8; ++i)
    sum += f[i];
  f[8] = static_cast<std::uint8_t>(sum & 0xFF);
  return f;
}

QString frameText(const Frame &frame) {
  QString text;
  text.reserve(static_cast<qsizetype>(frame.size()));
  for (std::uint8_t b : frame)
    text.append(QChar(static_cast<char16_t>(b)));
  return text;
}

bool readReply(const QString &text, Antwort &antwort) {
  if (text.size() < 2)
    return false;
  for (qsizetype i = 1; i <= 8; ++i)
    antwort[static_cast<std::size_t>(i)] =
        i <= text.size()
            ? static_cast<std::uint8_t>(text[i - 1].unicode() & 0xFF)
            : 0;
  return true;
}

std::int32_t decodedValue(const Antwort &antwort) {
  const std::uint32_t v =
      (std::uint32_t{antwort[5]} << 24) | (std::uint32_t{antwort[6]} << 16) |
      (std::uint32_t{antwort[7]} << 8) | std::uint32_t{antwort[8]};
  return static_cast<std::int32_t>(v);
}

QString commandName(int cmd) {
  switch (cmd) {
  case RotateRight:
    return QStringLiteral("rotate right");
  case RotateLeft:
    return QStringLiteral("rotate left");
  case MotorStop:
    return QStringLiteral("motor stop");
  case MoveToPosition:
    return QStringLiteral("move to position");
  case SetAxisParameter:
    return QStringLiteral("set axis parameter");
  case GetAxisParameter:
    return QStringLiteral("get axis parameter");
  default:
    return QString();
  }
}

bool replyRead(serial::CommPort &port, Antwort &antwort) {
  const QString text = port.input();
  if (!text.isEmpty())
    qCDebug(lcTmcl).noquote()
        << QStringLiteral("COM%1 Antwort %2")
               .arg(port.commPort())
               .arg(QString::fromLatin1(text.toLatin1().toHex(' ')));
  return readReply(text, antwort);
}

std::int32_t Schritt(serial::CommPort &port, Antwort &antwort, int cmd,
                     int cmdType, int motor, std::int32_t value) {
  const Frame frame = buildFrame(cmd, cmdType, motor, value);
  if (port.portOpen()) {
    qCDebug(lcTmcl).noquote()
        << QStringLiteral("COM%1 Befehl %2 (%3)")
               .arg(port.commPort())
               .arg(QString::fromLatin1(
                   QByteArray(reinterpret_cast<const char *>(frame.data()),
                              qsizetype(frame.size()))
                       .toHex(' ')))
               .arg(commandName(cmd));
    // One write per byte, as the module's firmware has always been fed.
    for (std::uint8_t b : frame)
      port.setOutput(QString(QChar(static_cast<char16_t>(b))));
    // On the line now, not when the event loop next runs: the bubble
    // dosing blocks the thread right after its frames.
    handToLine(port);
  }
  replyRead(port, antwort);
  return decodedValue(antwort);
}

void openModuleLink(serial::CommPort &port) {
  port.setCommPort(1);
  port.setSettings(QStringLiteral("9600,n,8,1"));
  port.setRThreshold(1);
  port.setHandshaking(serial::comNone);
  port.setPortOpen(!port.portOpen());
}

void handToLine(serial::CommPort &port) { port.flushOutput(0); }

void drainOutput(serial::CommPort &port, int timeoutMs) {
  port.flushOutput(timeoutMs);
}

} // namespace tmcl

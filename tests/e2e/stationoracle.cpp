#include "stationoracle.h"

#include <QRegularExpression>
#include <cmath>

namespace oracle {

namespace {
// Halves to the even neighbour, at `decimals` places.
double roundEven(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double scaled = v * scale;
  double whole = std::floor(scaled);
  const double rest = scaled - whole;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0))
    whole += 1;
  return whole / scale;
}

// A decimal text from the wire ("-0012.340") as the caption shows it:
// no leading zeros, no trailing decimal zeros, no "-" before zero.
QString fromWireDecimal(const QString &sign, QString whole, QString fraction,
                        QChar decimal) {
  while (whole.size() > 1 && whole.startsWith(QLatin1Char('0')))
    whole.remove(0, 1);
  while (fraction.endsWith(QLatin1Char('0')))
    fraction.chop(1);
  QString text = whole;
  if (!fraction.isEmpty())
    text += decimal + fraction;
  if (sign == QLatin1String("-") && text != QLatin1String("0"))
    text.prepend(QLatin1Char('-'));
  return text;
}

std::optional<QRegularExpressionMatch> matchLine(const char *pattern,
                                                 const QByteArray &line) {
  const QRegularExpression re{QString::fromLatin1(pattern)};
  QRegularExpressionMatch m = re.match(QString::fromLatin1(line));
  if (!m.hasMatch())
    return std::nullopt;
  return m;
}
} // namespace

QString caption(double value, QChar decimal) {
  if (value == 0)
    return QStringLiteral("0");
  return QString::number(value, 'g', 15).replace(QLatin1Char('.'), decimal);
}

std::optional<QString> temperature(const QByteArray &line, QChar decimal) {
  const auto m = matchLine("^>([+-])(\\d{4})\\.(\\d)\\r$", line);
  if (!m)
    return std::nullopt;
  return fromWireDecimal(m->captured(1), m->captured(2), m->captured(3),
                         decimal);
}

std::optional<QString> pumpValue(const QByteArray &line) {
  const auto m = matchLine("^(-?)(\\d+)\\r\\n$", line);
  if (!m)
    return std::nullopt;
  return fromWireDecimal(m->captured(1), m->captured(2), QString(), '.');
}

std::optional<QString> flow(const QByteArray &line, QChar decimal) {
  const auto m = matchLine("^:0680020122([0-9A-F]{4})\\r\\n$", line);
  if (!m)
    return std::nullopt;
  const double raw = m->captured(1).toUInt(nullptr, 16);
  // Forward flow in the lower range, reverse flow (negative) above it.
  const double f = raw < 41942 ? raw / 32000 * (200.0 / 60)
                               : (raw - 65535) / 23592 * 0.7373 * (200.0 / 3);
  return caption(roundEven(f, 3), decimal);
}

std::optional<Balance> balance(const QByteArray &line, QChar decimal) {
  if (line.size() != 16)
    return std::nullopt;
  const auto m = matchLine("^  ( *)(-?)(\\d+)\\.(\\d{3}) ([ g])\\r\\n$", line);
  if (!m)
    return std::nullopt;
  return Balance{
      fromWireDecimal(m->captured(2), m->captured(3), m->captured(4), decimal),
      m->captured(5) == QLatin1String("g")};
}

std::optional<Board> board(const QByteArray &line, QChar decimal) {
  const auto m = matchLine(
      "^(-?\\d+\\.\\d+);(-?\\d+\\.\\d+);(-?\\d+\\.\\d+;){3}\\d+\\r\\n$", line);
  if (!m)
    return std::nullopt;
  const double f0 = m->captured(1).toDouble(); // C locale, as sent
  const double f1 = m->captured(2).toDouble();
  return Board{caption(roundEven(std::fabs(f0 * 1000), 2), decimal),
               caption(roundEven(f1 * 3.217430763 - 1.480525224, 3), decimal)};
}

} // namespace oracle

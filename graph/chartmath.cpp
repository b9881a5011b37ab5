#include "graph/chartmath.h"

#include "common/textforms.h"
#include "graph/profile/profilestrings.h"

#include <cmath>
#include <limits>

namespace kurvolin {

double boundValue(const QString &text) { return lab::leadingNumber(text); }

RowMapping rowMapping(double upper, double lower) {
  RowMapping m;
  const double width = upper - lower;
  if (width == 0 || !std::isfinite(width))
    return m;
  // In this order, as the chart has always computed it, so rows match.
  m.a = -static_cast<double>(ValueRows) / width;
  m.b = (upper / width) * ValueRows;
  m.valid = std::isfinite(m.a) && std::isfinite(m.b);
  return m;
}

std::optional<std::int16_t> chartRow(const RowMapping &m, double value) {
  if (!m.valid)
    return std::nullopt;
  const double y = std::floor(m.a * value + m.b);
  if (std::isnan(y))
    return std::nullopt;
  constexpr double lo = std::numeric_limits<std::int16_t>::min();
  constexpr double hi = std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(y < lo ? lo : (y > hi ? hi : y));
}

QString scaleLabelText(double upper, double lower, double fraction) {
  return lab::generalNumber(std::floor(fraction * (upper - lower) + lower),
                            QLocale());
}

std::int16_t Filter_NumberKey(std::int16_t KeyAscii, const QString &text) {
  if (KeyAscii >= '0' && KeyAscii <= '9')
    return KeyAscii;
  if (KeyAscii == 8)
    return KeyAscii;
  if (KeyAscii == '.' || KeyAscii == ',')
    return text.contains(QLatin1Char(',')) ? 0 : ',';
  if (KeyAscii == '-')
    return text.isEmpty() ? KeyAscii : 0;
  return 0;
}

bool isUsableSectionName(const QString &section) {
  return profile::isValidSectionName(section) &&
         !section.contains(QLatin1Char('='));
}

QStringList newIniFileLines(const QString &section) {
  QStringList lines;
  lines << QLatin1Char('[') + section + QLatin1Char(']');
  for (int i = 1; i <= 8; ++i) {
    lines << QStringLiteral("Wert%1=").arg(i);
    lines << QStringLiteral("label%1=").arg(i);
  }
  lines << QString();
  return lines;
}

std::optional<std::int32_t> colourFromEntry(const QString &text) {
  return lab::toInt32(lab::leadingNumber(text));
}

} // namespace kurvolin

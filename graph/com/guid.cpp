#include "graph/com/comtypes.h"

namespace kurvolin::com {

QString guidToString(const GUID &g) {
  return QStringLiteral("{%1-%2-%3-%4%5-%6%7%8%9%10%11}")
      .arg(g.Data1, 8, 16, QLatin1Char('0'))
      .arg(g.Data2, 4, 16, QLatin1Char('0'))
      .arg(g.Data3, 4, 16, QLatin1Char('0'))
      .arg(g.Data4[0], 2, 16, QLatin1Char('0'))
      .arg(g.Data4[1], 2, 16, QLatin1Char('0'))
      .arg(g.Data4[2], 2, 16, QLatin1Char('0'))
      .arg(g.Data4[3], 2, 16, QLatin1Char('0'))
      .arg(g.Data4[4], 2, 16, QLatin1Char('0'))
      .arg(g.Data4[5], 2, 16, QLatin1Char('0'))
      .arg(g.Data4[6], 2, 16, QLatin1Char('0'))
      .arg(g.Data4[7], 2, 16, QLatin1Char('0'))
      .toUpper();
}

bool guidFromString(const QString &text, GUID &guid) {
  QString t = text.trimmed();
  if (t.startsWith(QLatin1Char('{')) && t.endsWith(QLatin1Char('}')))
    t = t.mid(1, t.size() - 2);
  // 8-4-4-4-12 hexadecimal digits.
  static const int groups[] = {8, 4, 4, 4, 12};
  const QStringList parts = t.split(QLatin1Char('-'));
  if (parts.size() != 5)
    return false;
  for (int i = 0; i < 5; ++i) {
    if (parts[i].size() != groups[i])
      return false;
    for (QChar c : parts[i])
      if (!c.isDigit() &&
          !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
        return false;
  }
  GUID g;
  g.Data1 = parts[0].toUInt(nullptr, 16);
  g.Data2 = static_cast<std::uint16_t>(parts[1].toUInt(nullptr, 16));
  g.Data3 = static_cast<std::uint16_t>(parts[2].toUInt(nullptr, 16));
  const QString tail = parts[3] + parts[4];
  for (int i = 0; i < 8; ++i)
    g.Data4[i] =
        static_cast<std::uint8_t>(tail.mid(2 * i, 2).toUInt(nullptr, 16));
  guid = g;
  return true;
}

} // namespace kurvolin::com

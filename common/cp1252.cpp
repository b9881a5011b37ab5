#include "common/cp1252.h"

#include <array>

namespace lab {

namespace {
// 0x80..0x9F; 0 marks the undefined places.
constexpr std::array<char16_t, 32> HighTable = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char encodeOne(char16_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
    return static_cast<char>(u);
  // The five undefined bytes read as the C1 controls of the same value
  // and go back to those bytes, so a file read and rewritten stays as it
  // was, byte for byte.
  if (u >= 0x80 && u <= 0x9F && HighTable[u - 0x80] == 0)
    return static_cast<char>(u);
  for (std::size_t i = 0; i < HighTable.size(); ++i)
    if (HighTable[i] != 0 && HighTable[i] == u)
      return static_cast<char>(0x80 + i);
  return '?';
}
} // namespace

QByteArray toCp1252(const QString &text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() &&
        text[i + 1].isLowSurrogate()) {
      ++i; // one character outside the BMP is one "?"
      out.push_back('?');
      continue;
    }
    out.push_back(encodeOne(c.unicode()));
  }
  return out;
}

QString fromCp1252(const QByteArray &bytes) {
  QString out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    if (u >= 0x80 && u <= 0x9F && HighTable[u - 0x80] != 0)
      out.push_back(QChar(HighTable[u - 0x80]));
    else
      out.push_back(QChar(u));
  }
  return out;
}

} // namespace lab

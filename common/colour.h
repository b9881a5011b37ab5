#pragma once
// Colours as the suite stores them: red in the low byte, green in the
// next, blue in the third (0x00BBGGRR), as in the chart settings file.

#include <QColor>
#include <cstdint>

namespace lab {

using Colour = std::uint32_t;

constexpr Colour rgb(int r, int g, int b) {
  return static_cast<Colour>((r & 0xFF) | ((g & 0xFF) << 8) |
                             ((b & 0xFF) << 16));
}
constexpr int redOf(Colour c) { return static_cast<int>(c & 0xFF); }
constexpr int greenOf(Colour c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blueOf(Colour c) { return static_cast<int>((c >> 16) & 0xFF); }

inline QColor toQColor(Colour c) {
  return QColor(redOf(c), greenOf(c), blueOf(c));
}
inline Colour fromQColor(const QColor &c) {
  return rgb(c.red(), c.green(), c.blue());
}

namespace colours {
inline constexpr Colour Black = rgb(0, 0, 0);
inline constexpr Colour Blue = rgb(0, 0, 255);
inline constexpr Colour Red = rgb(255, 0, 0);
inline constexpr Colour Green = rgb(0, 255, 0);
inline constexpr Colour Cyan = rgb(0, 255, 255);
inline constexpr Colour Magenta = rgb(255, 0, 255);
inline constexpr Colour Yellow = rgb(255, 255, 0);
inline constexpr Colour White = rgb(255, 255, 255);
} // namespace colours

} // namespace lab

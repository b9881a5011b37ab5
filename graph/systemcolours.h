#pragma once
// The classic system colour values, 0x80000000 plus the index of a
// display element (0 the scroll bar ... 15 the button face ... 24 the tool
// tip background). Settings files of older installations and hosts hold
// them as colours; they stand for whatever the desktop's palette gives
// that element, not for a fixed colour.

#include <QColor>
#include <QPalette>
#include <cstdint>
#include <optional>

namespace kurvolin {

inline constexpr std::uint32_t SystemColourBase = 0x80000000u;
inline constexpr int SystemColourCount = 25; // indexes 0 to 24

// Whether a 32-bit colour value (as the settings file and the methods hold
// it, signed) is one of the system colour values.
bool isSystemColour(std::int32_t value);

// The palette's colour for the element a system colour value names;
// nothing for any other value.
std::optional<QColor> systemColour(std::int32_t value, const QPalette &palette);

} // namespace kurvolin

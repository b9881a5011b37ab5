#include "graph/systemcolours.h"

#include <array>

namespace kurvolin {

namespace {

struct Element {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// Index = value - 0x80000000, in the order of the display elements.
constexpr std::array<Element, SystemColourCount> Elements = {{
    {QPalette::Active, QPalette::Button},            // scroll bar
    {QPalette::Active, QPalette::Dark},              // desktop
    {QPalette::Active, QPalette::Highlight},         // active title bar
    {QPalette::Inactive, QPalette::Highlight},       // inactive title bar
    {QPalette::Active, QPalette::Window},            // menu bar
    {QPalette::Active, QPalette::Base},              // window background
    {QPalette::Active, QPalette::Shadow},            // window frame
    {QPalette::Active, QPalette::WindowText},        // menu text
    {QPalette::Active, QPalette::Text},              // window text
    {QPalette::Active, QPalette::HighlightedText},   // title bar text
    {QPalette::Active, QPalette::Window},            // active border
    {QPalette::Inactive, QPalette::Window},          // inactive border
    {QPalette::Active, QPalette::Mid},               // application workspace
    {QPalette::Active, QPalette::Highlight},         // highlight
    {QPalette::Active, QPalette::HighlightedText},   // highlighted text
    {QPalette::Active, QPalette::Button},            // button face
    {QPalette::Active, QPalette::Dark},              // button shadow
    {QPalette::Disabled, QPalette::Text},            // grey text
    {QPalette::Active, QPalette::ButtonText},        // button text
    {QPalette::Inactive, QPalette::HighlightedText}, // inactive title text
    {QPalette::Active, QPalette::Light},             // button highlight
    {QPalette::Active, QPalette::Shadow},            // 3-D dark shadow
    {QPalette::Active, QPalette::Midlight},          // 3-D light
    {QPalette::Active, QPalette::ToolTipText},       // tool tip text
    {QPalette::Active, QPalette::ToolTipBase},       // tool tip background
}};

} // namespace

bool isSystemColour(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  return v >= SystemColourBase && v - SystemColourBase < SystemColourCount;
}

std::optional<QColor> systemColour(std::int32_t value,
                                   const QPalette &palette) {
  if (!isSystemColour(value))
    return std::nullopt;
  const Element &e =
      Elements[static_cast<std::uint32_t>(value) - SystemColourBase];
  return palette.color(e.group, e.role);
}

} // namespace kurvolin

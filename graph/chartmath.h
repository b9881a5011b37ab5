#pragma once
// The chart's arithmetic as plain functions: bounds from their texts, the
// row of a value, the scale labels, the key filter of the bound boxes, and
// the texts of the settings file. The control calls these; tests call them
// directly.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kurvolin {

// Rows of the value range in the chart bitmap: the upper bound on row 0,
// the lower bound on row 260.
inline constexpr int ValueRows = 260;

// A bound box's text as a number: its leading decimal number ("." as the
// decimal point; "," or any other character ends it; 0 without a number).
double boundValue(const QString &text);

// y = a * v + b maps a value to its row.
struct RowMapping {
  double a = 0;
  double b = 0;
  // False when the bounds leave no range to map (equal, or not finite).
  bool valid = false;
};
RowMapping rowMapping(double upper, double lower);

// The row of the segment for a value: floor(a * v + b) held to the 16-bit
// range. Nothing when there is no range or the value is no number, so the
// trace draws no segment that tick.
std::optional<std::int16_t> chartRow(const RowMapping &m, double value);

// The caption of a scale label at fraction (0.25, 0.5, 0.75) of the range:
// floor(fraction * (upper - lower) + lower) as text.
QString scaleLabelText(double upper, double lower, double fraction);

// The key filter of the bound boxes, judged against the box's text before
// the key goes in: the key to insert, 0 to drop it.
std::int16_t Filter_NumberKey(std::int16_t KeyAscii, const QString &text);

// A section name that cannot stand in "[...]" without breaking the file:
// "]", "=" or a line break in it.
bool isUsableSectionName(const QString &section);

// The lines of a new settings file for the section (without line ends).
QStringList newIniFileLines(const QString &section);

// A colour entry of the settings file: its leading number rounded to 32
// bits (halves to even); nothing when it does not fit.
std::optional<std::int32_t> colourFromEntry(const QString &text);

} // namespace kurvolin

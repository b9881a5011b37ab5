#pragma once
// Number and text forms shared by every program of the suite. They follow
// the conversions the instruments' users know from the original station
// software, so captions and log fields read exactly as they always did.

#include <QLocale>
#include <QString>
#include <QTime>
#include <cstdint>
#include <optional>

namespace lab {

// The number at the start of a text: blanks, tabs and line feeds are skipped
// wherever they stand, then an optional sign, digits with at most one "."
// and an optional exponent (E or D). Anything else ends the number.
// 0 when no digit comes first. The decimal point is always ".", whatever
// the user's regional settings, because instruments always send ".".
double leadingNumber(const QString &text);

// The whole text as a number in the given regional form (decimal separator,
// digit grouping); blanks around it are allowed. Empty when it is no number
// in that form, so the caller can tell the user.
std::optional<double> localeNumber(const QString &text,
                                   const QLocale &locale = QLocale());

// Shortest text showing the value with at most 15 significant digits, no
// grouping, the locale's decimal separator, exponent form ("1E+15",
// "1E-05") only below 1E-4 or from 1E+15 on.
QString generalNumber(double value, const QLocale &locale = QLocale());
// Integers are plain decimal digits with a leading "-" when negative.
QString generalNumber(long long value);
inline QString generalNumber(int value) {
  return generalNumber(static_cast<long long>(value));
}
inline QString generalNumber(std::int16_t value) {
  return generalNumber(static_cast<long long>(value));
}

// Rounds to n decimals, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double roundHalfEven(double value, int decimals = 0);

// Half-even conversion to a 16- or 32-bit integer; empty on overflow
// (or for a value that is not a number).
std::optional<std::int16_t> toInt16(double value);
std::optional<std::int32_t> toInt32(double value);

// The locale's separator between hours, minutes and seconds.
QChar timeSeparator(const QLocale &locale = QLocale());

// "hh:nn:ss" (24 hours, two digits each) with the locale's time separator.
QString timeOfDayText(const QTime &time, const QLocale &locale = QLocale());

} // namespace lab

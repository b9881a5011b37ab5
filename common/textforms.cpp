#include "common/textforms.h"

#include <cfenv>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <system_error>

namespace lab {

namespace {
bool isSkipped(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') ||
         c == QLatin1Char('\n');
}
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
} // namespace

namespace {
// The C locale, made once, for the rare texts from_chars cannot give a
// value for (overflow and underflow), where strtod's answers (infinity,
// zero or a denormal) are the ones callers have always seen.
locale_t cLocale() {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return c;
}

double numberFromPlainText(const std::string &number) {
  const char *first = number.data();
  const char *last = first + number.size();
  // from_chars takes "-" but not "+".
  const bool plus = first != last && *first == '+';
  double value = 0;
  const auto [end, ec] = std::from_chars(first + (plus ? 1 : 0), last, value,
                                         std::chars_format::general);
  if (ec == std::errc())
    return value;
  return ::strtod_l(number.c_str(), nullptr, cLocale());
}
} // namespace

double leadingNumber(const QString &text) {
  // Collect the accepted characters into a plain "." number text and convert
  // it with from_chars, which never looks at the process locale: a Qt
  // program takes LC_NUMERIC from LANG, and strtod would then stop at the
  // "." of every instrument answer on a German desktop.
  // Reused between calls so the 100 ms handlers that read numbers do not
  // allocate once it has grown to the longest text seen.
  thread_local std::string number;
  thread_local std::string exponentPart;
  number.clear();
  exponentPart.clear();
  enum class Stage { Sign, Mantissa, Fraction, ExpSign, Exponent };
  Stage stage = Stage::Sign;
  bool mantissaDigit = false;
  bool exponentDigit = false;
  for (QChar c : text) {
    if (isSkipped(c))
      continue;
    const char ch = c.toLatin1();
    if (stage == Stage::Sign) {
      stage = Stage::Mantissa;
      if (ch == '+' || ch == '-') {
        number.push_back(ch);
        continue;
      }
    }
    if (stage == Stage::Mantissa || stage == Stage::Fraction) {
      if (isDigit(c)) {
        number.push_back(ch);
        mantissaDigit = true;
        continue;
      }
      if (ch == '.' && stage == Stage::Mantissa) {
        number.push_back('.');
        stage = Stage::Fraction;
        continue;
      }
      if (mantissaDigit && (ch == 'e' || ch == 'E' || ch == 'd' || ch == 'D')) {
        stage = Stage::ExpSign;
        continue;
      }
      break;
    }
    if (stage == Stage::ExpSign) {
      stage = Stage::Exponent;
      if (ch == '+' || ch == '-') {
        exponentPart.push_back(ch);
        continue;
      }
    }
    if (stage == Stage::Exponent) {
      if (isDigit(c)) {
        exponentPart.push_back(ch);
        exponentDigit = true;
        continue;
      }
      break;
    }
  }
  if (!mantissaDigit)
    return 0.0;
  if (exponentDigit) {
    number.push_back('e');
    number += exponentPart;
  }
  return numberFromPlainText(number);
}

std::optional<double> localeNumber(const QString &text, const QLocale &locale) {
  const QString t = text.trimmed();
  if (t.isEmpty())
    return std::nullopt;
  bool ok = false;
  const double v = locale.toDouble(t, &ok);
  if (!ok || !std::isfinite(v))
    return std::nullopt;
  return v;
}

QString generalNumber(double value, const QLocale &locale) {
  if (std::isnan(value))
    return QStringLiteral("NaN");
  if (std::isinf(value))
    return value > 0 ? QStringLiteral("Inf") : QStringLiteral("-Inf");
  if (value == 0.0)
    return QStringLiteral("0"); // also for negative zero
  // to_chars gives printf's "%.15g" in the C locale, whatever LC_NUMERIC
  // says; the decimal separator is set from the QLocale below.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, value,
                               std::chars_format::general, 15);
  QString s = QString::fromLatin1(buf, r.ptr - buf);
  const qsizetype e = s.indexOf(QLatin1Char('e'));
  if (e >= 0) {
    // "1e+15" -> "1E+15", "1e-05" -> "1E-05"; the exponent keeps its sign
    // and at least two digits as printf gives them.
    s[e] = QLatin1Char('E');
  }
  const QString dec = locale.decimalPoint();
  if (dec != QLatin1String("."))
    s.replace(QLatin1Char('.'), dec);
  return s;
}

QString generalNumber(long long value) { return QString::number(value); }

double roundHalfEven(double value, int decimals) {
  if (!std::isfinite(value))
    return value;
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  double result;
  if (decimals <= 0) {
    result = std::nearbyint(value);
  } else {
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    result = std::isfinite(scaled) ? std::nearbyint(scaled) / scale : value;
  }
  std::fesetround(saved);
  return result;
}

namespace {
template <typename Int> std::optional<Int> toInt(double value) {
  if (std::isnan(value))
    return std::nullopt;
  const double r = roundHalfEven(value, 0);
  if (r < static_cast<double>(std::numeric_limits<Int>::min()) ||
      r > static_cast<double>(std::numeric_limits<Int>::max()))
    return std::nullopt;
  return static_cast<Int>(r);
}
} // namespace

std::optional<std::int16_t> toInt16(double value) {
  return toInt<std::int16_t>(value);
}
std::optional<std::int32_t> toInt32(double value) {
  return toInt<std::int32_t>(value);
}

QChar timeSeparator(const QLocale &locale) {
  // Qt has no direct query; the separator is the first character after the
  // hours in the locale's long time format ("HH:mm:ss", "HH.mm.ss").
  const QString fmt = locale.timeFormat(QLocale::LongFormat);
  qsizetype i = 0;
  while (i < fmt.size() && fmt[i] != QLatin1Char('h') &&
         fmt[i] != QLatin1Char('H'))
    ++i;
  while (i < fmt.size() &&
         (fmt[i] == QLatin1Char('h') || fmt[i] == QLatin1Char('H')))
    ++i;
  if (i < fmt.size() && !fmt[i].isLetterOrNumber() &&
      fmt[i] != QLatin1Char('\''))
    return fmt[i];
  return QLatin1Char(':');
}

QString timeOfDayText(const QTime &time, const QLocale &locale) {
  const QChar sep = timeSeparator(locale);
  const auto two = [](int v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
  };
  return two(time.hour()) + sep + two(time.minute()) + sep + two(time.second());
}

} // namespace lab

#include "dosalix/syringe.h"

#include "common/textforms.h"

namespace dosalix {

double stepsToMm(double steps) { return steps * MmPer1000Steps / 1000; }
double stepsToMicrolitres(double steps) { return steps * MicrolitresPerStep; }
double mmToSteps(double mm) { return mm / MmPer1000Steps * 1000; }
double speedToMmPerSecond(double speed) {
  return speed * MmPerSecondPer1000Units / 1000;
}
double speedToMicrolitresPerSecond(double speed) {
  return speed * MicrolitresPerSecondPerUnit;
}

SpeedTexts speedTexts(std::int16_t speed, const QLocale &locale) {
  return {
      lab::generalNumber(speed),
      lab::generalNumber(lab::roundHalfEven(speedToMmPerSecond(speed), 1),
                         locale),
      lab::generalNumber(
          lab::roundHalfEven(speedToMicrolitresPerSecond(speed), 1), locale)};
}

std::optional<QString> stepsTextForMm(const QString &mmText,
                                      const QLocale &locale) {
  const auto mm = lab::localeNumber(mmText, locale);
  if (!mm)
    return std::nullopt;
  const auto steps = lab::toInt32(mmToSteps(*mm));
  if (!steps)
    return std::nullopt;
  return lab::generalNumber(static_cast<long long>(*steps));
}

std::optional<QString> mmTextForSteps(const QString &stepsText,
                                      const QLocale &locale) {
  const auto steps = lab::localeNumber(stepsText, locale);
  if (!steps || !lab::toInt32(*steps))
    return std::nullopt;
  return lab::generalNumber(lab::roundHalfEven(stepsToMm(*steps), 1), locale);
}

std::optional<BubblePlan> planBubble(std::int16_t volume, std::int16_t speed) {
  if (volume <= 0 || speed <= 0)
    return std::nullopt;
  BubblePlan p;
  p.t = (volume - FinalMoveVolume) / (speed * MicrolitresPerSecondPerUnit);
  // With a 16-bit volume and speed every figure stays far inside 32 bits
  // (at most some 17 million steps and 6.4 days of wait).
  p.n = *lab::toInt32(volume / MicrolitresPerStep);
  p.m = *lab::toInt32(speed * (StepsPerSecondPerUnit * p.t));
  p.r = p.n - p.m;
  p.waitMs = *lab::toInt32(1000 * p.t);
  return p;
}

QString logDateText(const QDate &date, const QLocale &locale) {
  const QChar sep = lab::timeSeparator(locale);
  const auto two = [](int v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
  };
  return two(date.day()) + sep + two(date.month()) + sep +
         two(date.year() % 100);
}

QStringList positionLogHead(const QDate &date, const QLocale &locale) {
  return {QString(), logDateText(date, locale),
          QStringLiteral("zeit;Position;Speed")};
}

QString positionLogLine(const QTime &time, const QString &position,
                        const QString &speedText, const QLocale &locale) {
  return lab::timeOfDayText(time, locale) + QLatin1Char(';') + position +
         QLatin1Char(';') + speedText;
}

QString bubbleLogNumber(double value, const QLocale &locale) {
  const QString text = lab::generalNumber(value, locale);
  return (text.startsWith(QLatin1Char('-')) ? text : QLatin1Char(' ') + text) +
         QLatin1Char(' ');
}

QString bubbleLogLine(const QTime &time, std::int16_t volume, double seconds,
                      const QString &typ, std::int16_t speed, long long steps,
                      const QLocale &locale) {
  const QChar sep = QLatin1Char(';');
  return lab::timeOfDayText(time, locale) + sep +
         bubbleLogNumber(volume, locale) + sep +
         bubbleLogNumber(seconds, locale) + sep + typ + sep +
         bubbleLogNumber(speed, locale) + sep +
         bubbleLogNumber(static_cast<double>(steps), locale);
}

QString quoted(const QString &text) {
  return QStringLiteral("\u201E%1\u201C").arg(text);
}

} // namespace dosalix

#pragma once
// Units, conversions, the bubble dosing plan and the log line forms of the
// syringe pump station, kept free of widgets so they can be tested alone.

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>
#include <optional>

namespace dosalix {

// 53.7 mm over 230000 steps.
inline constexpr double MmPer1000Steps = 0.23347826086956522;
// 447 µl over 230000 steps.
inline constexpr double MicrolitresPerStep = 0.0019434782608695653;
// Speeds per velocity unit: the position constants times 30.41962.
inline constexpr double MmPerSecondPer1000Units = 7.102319973913043;
inline constexpr double MicrolitresPerSecondPerUnit = 0.05911987017391304;
inline constexpr double StepsPerSecondPerUnit = 30.41962;
// Volume the dosing leaves for its fast final move, in µl.
inline constexpr double FinalMoveVolume = 0.11823974034782608;
// Speed of the final move of a bubble, velocity units.
inline constexpr std::int16_t FinalMoveSpeed = 2000;
// The syringe's stroke in steps.
inline constexpr std::int32_t Stroke = 230000;

double stepsToMm(double steps);
double stepsToMicrolitres(double steps);
double mmToSteps(double mm);
double speedToMmPerSecond(double speed);
double speedToMicrolitresPerSecond(double speed);

// Captions of Label11, Label12 and Label20 for a speed.
struct SpeedTexts {
  QString abs, mmPerSecond, microlitresPerSecond;
};
SpeedTexts speedTexts(std::int16_t speed, const QLocale &locale = QLocale());

// The coupled position boxes. Each gives the text for the other box, or
// nothing when the box holds no number in the locale's form or a value
// whose step count leaves the 32-bit range; the other box then keeps its
// text.
std::optional<QString> stepsTextForMm(const QString &mmText,
                                      const QLocale &locale = QLocale());
std::optional<QString> mmTextForSteps(const QString &stepsText,
                                      const QLocale &locale = QLocale());

// One bubble: t seconds at the set speed for the volume less the final
// move's share, n steps for the whole volume, m steps covered in t, and r
// steps left for the final move.
struct BubblePlan {
  double t = 0;
  std::int32_t n = 0;
  std::int32_t m = 0;
  std::int32_t r = 0;
  std::int32_t waitMs = 0;
};
// Empty when the speed or the volume is not above 0: such a bubble has no
// time to wait for.
std::optional<BubblePlan> planBubble(std::int16_t volume, std::int16_t speed);

// Position log: the three head lines and one line per tick.
QString logDateText(const QDate &date, const QLocale &locale = QLocale());
QStringList positionLogHead(const QDate &date,
                            const QLocale &locale = QLocale());
QString positionLogLine(const QTime &time, const QString &position,
                        const QString &speedText,
                        const QLocale &locale = QLocale());

// Bubble log: numbers carry a leading blank when not negative (a "-"
// otherwise) and one trailing blank.
QString bubbleLogNumber(double value, const QLocale &locale = QLocale());
QString bubbleLogLine(const QTime &time, std::int16_t volume, double seconds,
                      const QString &typ, std::int16_t speed, long long steps,
                      const QLocale &locale = QLocale());

// What the user typed, in German quotes, as the station's messages name it.
QString quoted(const QString &text);

} // namespace dosalix

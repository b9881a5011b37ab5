#pragma once
// Logs as the station writes them, built from the log's layout by the
// test support (recordlines.h), so the viewer's tests hold the reader
// against the format and not against the station's writer of the day.

#include "common/recordhead.h"
#include "recordlines.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QTime>
#include <cstdint>
#include <optional>
#include <vector>

namespace testlog {

struct Line {
  QTime time;
  std::optional<double> masse;
  double msc = 0, p = 0, flow = 0;
  std::int16_t speed = 0;
};

inline lab::RecordHead sampleHead() {
  lab::RecordHead h;
  h.IL = QStringLiteral("EMIM-Cl");
  h.ILMasse = QStringLiteral("12,5");
  h.Kat = QStringLiteral("AlCl3");
  h.KatMasse = QStringLiteral("3.10");
  h.Edukt1 = QStringLiteral("Isobutan gekühlt");
  h.EduktMasse1 = QStringLiteral("40");
  h.Edukt2 = QStringLiteral("2-Buten");
  h.ILmol_br = QStringLiteral("1:2,5");
  h.KatVolumen = QStringLiteral("15 µl");
  return h;
}

inline QByteArray headBytes(const lab::RecordHead &head = sampleHead()) {
  return recordlines::fileOf(recordlines::headLines(head));
}

// The line in `locale`'s decimal separator; the station's time separator
// is ":" in every locale these tests use.
inline QByteArray lineBytes(const Line &l, const QLocale &locale) {
  const QChar decimal = locale.decimalPoint().at(0);
  return recordlines::fileOf({recordlines::dataLine(
      l.time, l.masse,
      {recordlines::number(l.msc, decimal), recordlines::number(l.p, decimal),
       recordlines::number(l.flow, decimal), QString::number(l.speed)},
      decimal)});
}

inline QByteArray logBytes(const std::vector<Line> &lines,
                           const QLocale &locale,
                           const lab::RecordHead &head = sampleHead()) {
  QByteArray out = headBytes(head);
  for (const Line &l : lines)
    out += lineBytes(l, locale);
  return out;
}

// A run of `count` lines every 500 ms from `start`: the mass falls as the
// pump runs, the pressure rises, the balance answers from the third line.
inline std::vector<Line> run(int count, QTime start = QTime(9, 0, 0)) {
  std::vector<Line> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Line l;
    l.time = start.addMSecs(500 * i);
    if (i >= 2)
      l.masse = 1500.25 - 0.0625 * i;
    l.msc = 0.0125 * (i % 40);
    l.p = 1.5 + 0.001 * i;
    l.flow = i % 2 ? 3.333 : -0.5;
    l.speed = static_cast<std::int16_t>(800 + i % 3);
    lines.push_back(l);
  }
  return lines;
}

inline std::string_view view(const QByteArray &b) {
  return {b.constData(), static_cast<std::size_t>(b.size())};
}

} // namespace testlog

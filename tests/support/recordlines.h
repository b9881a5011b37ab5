#pragma once
// The lines of a station's measurement log as a test expects them, written
// here from the log's layout and not through the station's writer, so a
// fault there cannot bend what its tests expect: eight head lines from the
// fields typed into the record window, then one line per tick,
// "time;mass;board value;system pressure;flow;pump speed", numbers in the
// general form (up to 15 significant digits, the shortest that shows them,
// "E" before an exponent, "0" for any zero), CR LF after each line, the
// text in Windows-1252.

#include "common/recordhead.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>

namespace recordlines {

inline const QString ColumnLine = QStringLiteral(
    "Zeit [hh:mm:ss];Masse [g];MSC1211_Wert0;P_System [bar];CORI_Flow;"
    "Drehzahl_Ist [1/min]");

inline QStringList headLines(const lab::RecordHead &h) {
  const QString both = "[" + h.IL + "][" + h.Kat + "]";
  return {"IL:" + h.IL + "[g];" + h.ILMasse,
          "Katalysator:" + h.Kat + "[g];" + h.KatMasse,
          "Edukt1:" + h.Edukt1 + "[g];" + h.EduktMasse1,
          "Edukt2:" + h.Edukt2 + "[g];" + h.EduktMasse2,
          both + ";" + h.ILmol_br,
          "Volumen_" + both + "[ml];" + h.KatVolumen,
          QString(48, QLatin1Char('-')),
          ColumnLine};
}

// A number in the log's general form.
inline QString number(double value, QChar decimal = QLatin1Char('.')) {
  if (value == 0)
    return QStringLiteral("0");
  // QString::number is printf's "%.15g" whatever the C library's locale.
  QString s = QString::number(value, 'g', 15);
  s.replace(QLatin1Char('e'), QLatin1Char('E'));
  s.replace(QLatin1Char('.'), decimal);
  return s;
}

// What the station logs of the instruments other than the balance, as the
// texts of their columns.
struct Readings {
  QString boardValue = QStringLiteral("0");
  QString pressure = QStringLiteral("0");
  QString flow = QStringLiteral("0");
  QString speed = QStringLiteral("0");
};

inline QString dataLine(const QTime &time, std::optional<double> mass,
                        const Readings &r = {},
                        QChar decimal = QLatin1Char('.'),
                        QChar timeSeparator = QLatin1Char(':')) {
  const QString t = time.toString(QStringLiteral("hh:mm:ss"))
                        .replace(QLatin1Char(':'), timeSeparator);
  return t + ";" + (mass ? number(*mass, decimal) : QString()) + ";" +
         r.boardValue + ";" + r.pressure + ";" + r.flow + ";" + r.speed;
}

// The bytes of a log of `lines`. Only the characters Windows-1252 and
// Latin-1 share are taken here; a test of the code page's own bytes
// writes them out itself.
inline QByteArray fileOf(const QStringList &lines) {
  QByteArray out;
  for (const QString &l : lines) {
    for (QChar c : l)
      if (c.unicode() > 0xff || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
        ADD_FAILURE() << "not a Latin-1 character in an expected line: "
                      << ::testing::PrintToString(l);
    out += l.toLatin1() + "\r\n";
  }
  return out;
}

} // namespace recordlines

/*
 * Turns the limit fields of the settings files into a LimitTable and back, and makes the texts in
 * which limits and values are shown. limitsFrom() first groups the raw keys by value name and then
 * walks stationValues(), so a name outside that list is dropped without a problem being told.
 * mergedLimits() needs the `named` list that limitsFrom() fills, because a value with only blank
 * fields is absent from the user's table and must still hide the site's limits. File texts use "."
 * as decimal point, shown texts the user's separator.
 */
#include "kalvostation/alarms/limits.h"

#include "common/textforms.h"

#include <QLocale>
#include <cmath>

namespace alarms {

const QList<ValueInfo> &stationValues() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The first string of a row is also the key in the files and in a LimitTable: after a
  // change, limits stored under the old name are no longer found.
  static const QList<ValueInfo> values = {
      {QStringLiteral("T0_S_Reaktor"), QStringLiteral("S:Reaktor"),
       QStringLiteral("°C")},
      {QStringLiteral("T1_Edukt"), QStringLiteral("Edukt"),
       QStringLiteral("°C")},
      {QStringLiteral("T2_Reaktor"), QStringLiteral("Reaktor"),
       QStringLiteral("°C")},
      {QStringLiteral("T3_Produkt"), QStringLiteral("Produkt"),
       QStringLiteral("°C")},
      {QStringLiteral("T4_Kuehlung_ein"), QStringLiteral("Kühlung-ein"),
       QStringLiteral("°C")},
      {QStringLiteral("T5_Kuehlung_aus"), QStringLiteral("Kühlung-aus"),
       QStringLiteral("°C")},
      {QStringLiteral("T6_Verdampfer"), QStringLiteral("Verdampfer"),
       QStringLiteral("°C")},
      {QStringLiteral("T7_Kupplung"), QStringLiteral("Kupplung"),
       QStringLiteral("°C")},
      {QStringLiteral("Drehzahl"), QStringLiteral("Pumpe Drehzahl"),
       QStringLiteral("1/min")},
      {QStringLiteral("Motorstrom"), QStringLiteral("Pumpe Motorstrom"),
       QStringLiteral("mA")},
      {QStringLiteral("Fluss"), QStringLiteral("CORI Fluss"), QString()},
      {QStringLiteral("Druck"), QStringLiteral("Druck S:Reaktor"),
       QStringLiteral("bar")},
      {QStringLiteral("Masse"), QStringLiteral("Waage Masse"),
       QStringLiteral("g")},
      {QStringLiteral("Massenstrom"), QStringLiteral("Waage Massenstrom"),
       QStringLiteral("mg/s")},
  };
  return values;
}

Limits limitsOf(const LimitTable &table, const QString &name) {
  const auto it = table.constFind(name);
  return it == table.cend() ? Limits() : *it;
}

std::optional<double> fileNumber(const QString &text, bool &ok) {
  const QString t = text.trimmed();
  ok = true;
  if (t.isEmpty())
    return std::nullopt;
  QString dotted = t;
  dotted.replace(QLatin1Char(','), QLatin1Char('.'));
  bool number = false;
  const double v = dotted.toDouble(&number);
  if (!number || !std::isfinite(v)) {
    ok = false;
    return std::nullopt;
  }
  return v;
}

QString fileNumberText(std::optional<double> v) {
  return v ? QString::number(*v, 'g', 15) : QString();
}

LimitTable limitsFrom(const QMap<QString, QString> &values,
                      const QString &section, QStringList *problems,
                      QStringList *named) {
  QMap<QString, QMap<QString, QString>> fields; // name -> field -> text
  const QString wanted = section.toLower() + QLatin1Char('/');
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    if (!it.key().toLower().startsWith(wanted))
      continue;
    const QString rest = it.key().mid(wanted.size());
    // The field is what follows the last dot: "T2_Reaktor.oben" splits into "T2_Reaktor" and
    // "oben". Keys without a dot or with nothing before it are skipped.
    const qsizetype dot = rest.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
      continue;
    fields[rest.left(dot)][rest.mid(dot + 1).toLower()] = it.value();
  }
  const auto problem = [&](const QString &name, const QString &what) {
    if (problems)
      *problems << QStringLiteral("%1/%2: %3").arg(section, name, what);
  };
  LimitTable out;
  for (const ValueInfo &v : stationValues()) {
    const auto f = fields.constFind(v.name);
    if (f == fields.cend())
      continue;
    // Noted before any field is read, so a value with blank or wrong fields counts as named too.
    if (named)
      *named << v.name;
    Limits l;
    bool sound = true;
    const auto read = [&](const QString &key) -> std::optional<double> {
      bool ok = true;
      // A missing field gives an empty text here and so reads like a blank one: no number, but no
      // problem either.
      const std::optional<double> n = fileNumber(f->value(key), ok);
      if (!ok) {
        problem(v.name, QStringLiteral("%1 ist keine Zahl").arg(key));
        sound = false;
      }
      return n;
    };
    l.low = read(LowKey);
    l.high = read(HighKey);
    l.hysteresis = read(HysteresisKey).value_or(0);
    l.delaySeconds = read(DelayKey).value_or(0);
    if (l.hysteresis < 0 || l.delaySeconds < 0) {
      problem(v.name, QStringLiteral("Hysterese und Verzögerung dürfen nicht "
                                     "negativ sein"));
      sound = false;
    }
    if (l.low && l.high && *l.low > *l.high) {
      problem(v.name, QStringLiteral("unten liegt über oben"));
      sound = false;
    }
    // One wrong field drops all limits of this value, not just that field. A value with only a
    // hysteresis or a delay is left out as well, since nothing could be crossed.
    if (sound && l.isSet())
      out.insert(v.name, l);
  }
  return out;
}

LimitTable mergedLimits(const LimitTable &site, const LimitTable &user,
                        const QStringList &userNamed) {
  LimitTable out = site;
  // Removing comes before inserting: if the site has oben = 15 and the user's field is blank, the
  // value ends with no limit instead of falling back to 15.
  for (const QString &name : userNamed)
    out.remove(name);
  for (auto it = user.cbegin(); it != user.cend(); ++it)
    out.insert(it.key(), it.value());
  return out;
}

QMap<QString, QString> limitEntries(const QString &section, const QString &name,
                                    const Limits &l) {
  const QString p = section + QLatin1Char('/') + name + QLatin1Char('.');
  const auto extra = [](double v) {
    // Zero is written as a blank field, which limitsFrom() reads back as 0.
    return v == 0 ? QString() : QString::number(v, 'g', 15);
  };
  return {{p + LowKey, fileNumberText(l.low)},
          {p + HighKey, fileNumberText(l.high)},
          {p + HysteresisKey, extra(l.hysteresis)},
          {p + DelayKey, extra(l.delaySeconds)}};
}

QString limitText(double v) {
  QString t = lab::generalNumber(v);
  const QChar point = QLocale().decimalPoint().at(0);
  // "15" becomes "15,0" with a decimal comma. A text with an exponent stays as it is, because
  // decimals after the exponent would spoil the number.
  if (!t.contains(point) && !t.contains(QLatin1Char('E')))
    t += point + QStringLiteral("0");
  return t;
}

QString valueText(double v, const QString &unit) {
  const QString n = lab::generalNumber(v);
  return unit.isEmpty() ? n : n + QLatin1Char(' ') + unit;
}

QString crossingText(Side side, double limit) {
  return (side == Side::High ? QStringLiteral("> ") : QStringLiteral("< ")) +
         limitText(limit);
}

} // namespace alarms

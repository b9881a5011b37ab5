#include "kalvostation/links/sensorfault.h"

#include "kalvostation/links/cori.h"

namespace links {

namespace {
bool allDigits(QStringView t) {
  if (t.isEmpty())
    return false;
  for (QChar c : t)
    if (!c.isDigit() || c.unicode() > 0x7F)
      return false;
  return true;
}

QString meterStatusName(const QString &code) {
  bool ok = false;
  switch (code.toInt(&ok, 16)) {
  case 0x01:
    return QStringLiteral("Prozess beansprucht");
  case 0x02:
    return QStringLiteral("Befehlsfehler");
  case 0x03:
    return QStringLiteral("Prozessfehler");
  case 0x04:
    return QStringLiteral("Parameterfehler");
  case 0x05:
    return QStringLiteral("Parametertypfehler");
  case 0x06:
    return QStringLiteral("Wertfehler");
  default:
    return QString();
  }
}
} // namespace

Fault scannerAnswerFault(const QString &line) {
  QStringView t(line);
  while (!t.isEmpty() &&
         (t.back() == QLatin1Char('\r') || t.back() == QLatin1Char('\n')))
    t.chop(1);
  if (t.size() < 3 || t.front() != QLatin1Char('>'))
    return {};
  const QChar sign = t[1];
  if (!allDigits(t.mid(2)))
    return {};
  if (sign == QLatin1Char('+'))
    return {SensorFault::AboveRange, t.mid(1).toString()};
  if (sign == QLatin1Char('-'))
    return {SensorFault::BelowRange, t.mid(1).toString()};
  return {};
}

Fault balanceLineFault(const QString &line) {
  const QString t = line.simplified();
  if (t.startsWith(QLatin1String("Err")))
    return {SensorFault::BalanceError, t.mid(3).trimmed()};
  for (QChar c : line.mid(2, 12))
    if (c.isDigit())
      return {}; // a value, whatever else stands there
  if (t == QLatin1String("H"))
    return {SensorFault::Overload, {}};
  if (t == QLatin1String("L"))
    return {SensorFault::Underload, {}};
  return {};
}

MeterAnswer meterAnswerFault(const QString &line) {
  QString t = line;
  while (t.endsWith(QLatin1Char('\r')) || t.endsWith(QLatin1Char('\n')) ||
         t.endsWith(QLatin1Char(' ')))
    t.chop(1);
  // ":04" node "00" status index: 11 characters.
  if (t.size() == 11 && t.startsWith(QLatin1String(":04")) &&
      t.mid(5, 2) == QLatin1String("00")) {
    const QString status = t.mid(7, 2);
    if (status == QLatin1String("00"))
      return {true, {}};
    return {true, {SensorFault::MeterStatus, status}};
  }
  // ":01" code: the link could not take the request apart.
  if (t.size() == 5 && t.startsWith(QLatin1String(":01")))
    return {true, {SensorFault::MeterStatus, t.mid(3, 2)}};
  if (t.size() >= 15 && cori::hasReadableMeasure(line))
    return {true, {}};
  return {};
}

QString faultName(const Fault &f) {
  switch (f.kind) {
  case SensorFault::None:
    break;
  case SensorFault::AboveRange:
    return QStringLiteral("Fühlerbruch");
  case SensorFault::BelowRange:
    return QStringLiteral("Messbereich unterschritten");
  case SensorFault::Overload:
    return QStringLiteral("Überlast");
  case SensorFault::Underload:
    return QStringLiteral("Unterlast");
  case SensorFault::BalanceError:
    return f.code.isEmpty() ? QStringLiteral("Waagenfehler")
                            : QStringLiteral("Waagenfehler Err %1").arg(f.code);
  case SensorFault::MeterStatus:
    return QStringLiteral("Status %1").arg(f.code);
  case SensorFault::NoAnswer:
    return QStringLiteral("keine Antwort");
  }
  return QString();
}

QString faultToolTip(const Fault &f) {
  switch (f.kind) {
  case SensorFault::None:
    break;
  case SensorFault::AboveRange:
    return QStringLiteral("Fühlerbruch oder Messbereich überschritten: der "
                          "Kanal meldet %1 statt eines Messwerts")
        .arg(f.code);
  case SensorFault::BelowRange:
    return QStringLiteral("Messbereich unterschritten: der Kanal meldet %1 "
                          "statt eines Messwerts")
        .arg(f.code);
  case SensorFault::Overload:
    return QStringLiteral("Überlast: die Waage zeigt H statt eines Gewichts");
  case SensorFault::Underload:
    return QStringLiteral("Unterlast: die Waage zeigt L statt eines Gewichts");
  case SensorFault::BalanceError:
    return QStringLiteral("Waagenfehler: die Waage meldet Err %1 statt eines "
                          "Gewichts")
        .arg(f.code);
  case SensorFault::MeterStatus: {
    const QString name = meterStatusName(f.code);
    return name.isEmpty()
               ? QStringLiteral("Der Durchflussmesser antwortet mit Status %1 "
                                "statt eines Messwerts")
                     .arg(f.code)
               : QStringLiteral("Der Durchflussmesser antwortet mit Status %1 "
                                "(%2) statt eines Messwerts")
                     .arg(f.code, name);
  }
  case SensorFault::NoAnswer:
    return QStringLiteral("keine Antwort");
  }
  return QString();
}

const char *faultStatusWord(SensorFault kind) {
  switch (kind) {
  case SensorFault::None:
    return "online";
  case SensorFault::AboveRange:
    return "over_range";
  case SensorFault::BelowRange:
    return "under_range";
  case SensorFault::Overload:
    return "overload";
  case SensorFault::Underload:
    return "underload";
  case SensorFault::BalanceError:
  case SensorFault::MeterStatus:
    return "error";
  case SensorFault::NoAnswer:
    return "offline";
  }
  return "online";
}

} // namespace links

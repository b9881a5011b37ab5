#include "serial/portstatus.h"

#include <QStringList>

namespace serial {

PortStatus describeClosedPorts(std::initializer_list<const CommPort *> ports,
                               const QString &suffix) {
  QStringList names, details;
  for (const CommPort *p : ports) {
    if (!p || p->portOpen())
      continue;
    names << QStringLiteral("COM%1").arg(p->commPort());
    details << QStringLiteral("COM%1 (%2): %3")
                   .arg(p->commPort())
                   .arg(p->deviceName(), p->openError());
  }
  if (names.isEmpty())
    return {};
  return {names.join(QStringLiteral(", ")) + QLatin1Char(' ') + suffix,
          details.join(QLatin1Char('\n'))};
}

} // namespace serial

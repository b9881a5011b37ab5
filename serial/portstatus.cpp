#include "serial/portstatus.h"

#include <QStringList>

namespace serial {

PortStatus describeClosedPorts(std::initializer_list<const CommPort *> ports,
                               const QString &suffix) {
  QStringList names, details, fileProblems;
  for (const CommPort *p : ports) {
    if (!p)
      continue;
    // A fault in the ports file is told whichever port it concerns, so
    // the operator finds the line to correct.
    if (!p->portsFileProblem().isEmpty() &&
        !fileProblems.contains(p->portsFileProblem()))
      fileProblems << p->portsFileProblem();
    if (p->portOpen())
      continue;
    names << QStringLiteral("COM%1").arg(p->commPort());
    details << QStringLiteral("COM%1 (%2): %3")
                   .arg(p->commPort())
                   .arg(p->deviceName(), p->openError());
  }
  QStringList text;
  if (!names.isEmpty())
    text << names.join(QStringLiteral(", ")) + QLatin1Char(' ') + suffix;
  text << fileProblems;
  return {text.join(QStringLiteral("; ")),
          (details + fileProblems).join(QLatin1Char('\n'))};
}

} // namespace serial

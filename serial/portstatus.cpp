#include "serial/portstatus.h"

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <csignal>

namespace serial {

namespace {
const QString NotAvailable = QStringLiteral("nicht verfügbar");
} // namespace

QString failureReason(OpenFailure kind, const QString &systemMessage) {
  switch (kind) {
  case OpenFailure::NoDevice:
    return QStringLiteral("Gerät nicht vorhanden");
  case OpenFailure::Permission:
    return QStringLiteral("Zugriff verweigert");
  case OpenFailure::Busy:
    return QStringLiteral("von einem anderen Programm belegt");
  case OpenFailure::StaleLock:
    return QStringLiteral("gesperrt durch die übrig gebliebene Sperrdatei "
                          "%1")
        .arg(systemMessage);
  case OpenFailure::Lost:
    return QStringLiteral("Verbindung verloren, wird jede Sekunde neu "
                          "versucht");
  case OpenFailure::None:
  case OpenFailure::Other:
    break;
  }
  return systemMessage.isEmpty() ? QStringLiteral("nicht geöffnet")
                                 : systemMessage;
}

QString failureRemedy(OpenFailure kind) {
  switch (kind) {
  case OpenFailure::NoDevice:
    return QStringLiteral("Adapter nicht eingesteckt oder falsche Zuordnung: "
                          "siehe \u201ESchnittstellen\u2026\u201C.");
  case OpenFailure::Permission:
    return QStringLiteral("Der Benutzer ist nicht in der Gruppe "
                          "\u201Edialout\u201C: sudo adduser $USER dialout, "
                          "danach neu anmelden.");
  case OpenFailure::Busy:
    return QStringLiteral("Ein anderes Programm hält die Schnittstelle; "
                          "dieses beenden.");
  case OpenFailure::StaleLock:
    return QStringLiteral("Ein beendetes Programm eines anderen Benutzers hat "
                          "sie hinterlassen; mit sudo rm entfernen.");
  case OpenFailure::Lost:
    return QStringLiteral("Kabel und Adapter prüfen.");
  case OpenFailure::None:
  case OpenFailure::Other:
    break;
  }
  return QString();
}

QString staleLockFile(const QString &device, const QString &lockFolder) {
  // Named as Qt names it: the device without "/dev/", every "/" as "_".
  QString name =
      device.startsWith(QStringLiteral("/dev/")) ? device.mid(5) : device;
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  const QString path = lockFolder + QStringLiteral("/LCK..") + name;
  QFile lock(path);
  if (!lock.open(QIODevice::ReadOnly))
    return QString();
  bool number = false;
  const qint64 pid = lock.readLine(32).trimmed().toLongLong(&number);
  if (!number || pid <= 0)
    return QString();
  // Only a process that is gone makes the lock stale; one of another
  // user's that still runs answers EPERM.
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
    return QString();
  return path;
}

QString portProblemText(const CommPort &port) {
  QString text = QStringLiteral("%1 %2: %3 \u2013 %4")
                     .arg(port.portLabel(), NotAvailable, port.deviceName(),
                          failureReason(port.openFailure(), port.openError()));
  const QString remedy = failureRemedy(port.openFailure());
  if (!remedy.isEmpty())
    text += QStringLiteral(". ") + remedy;
  return text;
}

PortStatus describeClosedPorts(std::initializer_list<const CommPort *> ports) {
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
    names << p->portLabel();
    details << portProblemText(*p);
  }
  QStringList text;
  if (!names.isEmpty())
    text << names.join(QStringLiteral(", ")) + QLatin1Char(' ') + NotAvailable;
  text << fileProblems;
  return {text.join(QStringLiteral("; ")),
          (details + fileProblems).join(QLatin1Char('\n'))};
}

} // namespace serial

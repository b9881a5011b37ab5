#include "serial/portassign.h"

#include "common/logging.h"
#include "serial/portmap.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace serial {

QString stableNameFor(const QString &systemLocation,
                      const QString &byIdFolder) {
  const QString target = QFileInfo(systemLocation).canonicalFilePath();
  if (target.isEmpty())
    return QString();
  const QDir dir(byIdFolder);
  const QFileInfoList links = dir.entryInfoList(
      QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo &link : links)
    if (link.canonicalFilePath() == target)
      return link.absoluteFilePath();
  return QString();
}

QList<SerialDevice> presentSerialDevices() {
  QList<SerialDevice> out;
  for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
    SerialDevice d;
    d.systemLocation = info.systemLocation();
    d.stableName = stableNameFor(d.systemLocation);
    d.manufacturer = info.manufacturer();
    d.description = info.description();
    d.serialNumber = info.serialNumber();
    out << d;
  }
  return out;
}

AssignResult assignPorts(const QMap<int, QString> &assignments,
                         const QList<CommPort *> &ports) {
  AssignResult result;
  if (assignments.isEmpty())
    return result;
  QMap<int, QString> before;
  for (const CommPort *p : ports)
    before.insert(p->commPort(), devicePathForPort(p->commPort()));
  if (!writePortsConfig(assignments, &result.error)) {
    result.written = false;
    qCWarning(lcSerial).noquote() << result.error;
    return result;
  }
  qCInfo(lcSerial).noquote()
      << QStringLiteral("ports.conf geschrieben: %1").arg(portsConfigPath());
  for (CommPort *p : ports) {
    const bool changed =
        devicePathForPort(p->commPort()) != before.value(p->commPort());
    if (!changed && p->portOpen())
      continue;
    if (p->portOpen())
      p->setPortOpen(false);
    p->setPortOpen(true);
    result.reopened << p;
  }
  return result;
}

} // namespace serial

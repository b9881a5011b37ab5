#include "serial/portmap.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace serial {

QString portsConfigPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty())
    base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/labsuite/ports.conf");
}

QString devicePathForPort(int number) {
  const QString key = QStringLiteral("COM%1").arg(number);
  const QString fromEnv = qEnvironmentVariable(key.toLatin1().constData());
  if (!fromEnv.isEmpty())
    return fromEnv;

  QFile file(portsConfigPath());
  if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QTextStream in(&file);
    while (!in.atEnd()) {
      const QString line = in.readLine().trimmed();
      if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        continue;
      const qsizetype eq = line.indexOf(QLatin1Char('='));
      if (eq <= 0)
        continue;
      if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
        const QString path = line.mid(eq + 1).trimmed();
        if (!path.isEmpty())
          return path;
      }
    }
  }
  return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

} // namespace serial

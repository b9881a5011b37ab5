#include "serial/portmap.h"

#include "common/smallfile.h"

#include <QDir>

namespace serial {

namespace {
// The first control character of a text (a NUL, a tab inside a path):
// such a line names no device the programs could open.
int firstControl(const QString &text) {
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
      return c.unicode();
  return -1;
}

QString withoutControls(QString text) {
  text.removeIf(
      [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
  return text;
}
} // namespace

QString portsConfigPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty())
    base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/labsuite/ports.conf");
}

PortLookup lookupPort(int number) {
  PortLookup result;
  result.device = QStringLiteral("/dev/ttyS%1").arg(number - 1);
  const QString key = QStringLiteral("COM%1").arg(number);
  const QString fromEnv = qEnvironmentVariable(key.toLatin1().constData());
  const QString path = portsConfigPath();
  const lab::SmallFile file = lab::readSmallFile(path, MaxPortsConfigBytes);
  if (file.status != lab::SmallFile::Read &&
      file.status != lab::SmallFile::Missing) {
    result.fileProblem =
        QStringLiteral("%1: nicht gelesen (%2)")
            .arg(path, lab::smallFileProblem(file, MaxPortsConfigBytes));
    result.unknown = fromEnv.isEmpty();
  }
  bool found = false;
  const QList<QByteArray> lines = file.bytes.split('\n');
  for (qsizetype n = 0; n < lines.size(); ++n) {
    const QString line = QString::fromUtf8(lines[n]).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
      continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0)
      continue;
    const QString name = line.left(eq).trimmed();
    const QString device = line.mid(eq + 1).trimmed();
    const int control = std::max(firstControl(name), firstControl(device));
    if (control >= 0) {
      if (result.fileProblem.isEmpty())
        result.fileProblem =
            QStringLiteral("%1, Zeile %2: Steuerzeichen (Code %3), Zeile "
                           "nicht verwendet")
                .arg(path)
                .arg(n + 1)
                .arg(control);
      if (!found &&
          withoutControls(name).compare(key, Qt::CaseInsensitive) == 0)
        result.unknown = fromEnv.isEmpty();
      continue;
    }
    if (!found && name.compare(key, Qt::CaseInsensitive) == 0 &&
        !device.isEmpty()) {
      found = true;
      if (!result.unknown)
        result.device = device;
    }
  }
  if (!fromEnv.isEmpty()) {
    result.device = fromEnv;
    result.unknown = false;
  }
  return result;
}

QString devicePathForPort(int number) { return lookupPort(number).device; }

} // namespace serial

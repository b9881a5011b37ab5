#include "serial/portmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QTextStream>

namespace serial {

QString portsConfigPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty())
    base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/labsuite/ports.conf");
}

QString defaultDeviceForPort(int number) {
  return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

QString portsFileEntry(int number) {
  const QString key = QStringLiteral("COM%1").arg(number);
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
  return QString();
}

PortResolution resolvePort(int number) {
  const QString key = QStringLiteral("COM%1").arg(number);
  const QString fromEnv = qEnvironmentVariable(key.toLatin1().constData());
  if (!fromEnv.isEmpty())
    return {fromEnv, PortSource::Environment};
  const QString fromFile = portsFileEntry(number);
  if (!fromFile.isEmpty())
    return {fromFile, PortSource::File};
  return {defaultDeviceForPort(number), PortSource::Default};
}

QString devicePathForPort(int number) { return resolvePort(number).device; }

namespace {

// The port number of an entry line "COM<n>=...", or 0 for any other line
// (comments, blank lines, lines the reader skips).
int entryPort(const QString &rawLine) {
  const QString line = rawLine.trimmed();
  if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
    return 0;
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  if (eq <= 0)
    return 0;
  static const QRegularExpression key(
      QStringLiteral("^COM([1-9][0-9]{0,2})$"),
      QRegularExpression::CaseInsensitiveOption);
  const auto m = key.match(line.left(eq).trimmed());
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString entryLine(int number, const QString &device) {
  return QStringLiteral("COM%1=%2").arg(number).arg(device);
}

} // namespace

QString updatedPortsConfig(const QString &text,
                           const QMap<int, QString> &assignments) {
  QStringList lines;
  if (!text.isEmpty())
    lines = text.split(QLatin1Char('\n'));
  // A final line end gives an empty last piece; every line gets its line
  // end back when joined.
  if (text.endsWith(QLatin1Char('\n')))
    lines.removeLast();
  QStringList out;
  QSet<int> written;
  for (const QString &line : lines) {
    const int n = entryPort(line);
    if (n == 0 || !assignments.contains(n)) {
      out << line;
      continue;
    }
    if (written.contains(n))
      continue; // a later entry of a port already written
    written.insert(n);
    const QString device = assignments.value(n).trimmed();
    if (!device.isEmpty())
      out << entryLine(n, device);
  }
  for (auto it = assignments.cbegin(); it != assignments.cend(); ++it) {
    const QString device = it.value().trimmed();
    if (!written.contains(it.key()) && !device.isEmpty())
      out << entryLine(it.key(), device);
  }
  if (out.isEmpty())
    return QString();
  return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool writePortsConfig(const QMap<int, QString> &assignments, QString *error) {
  const auto fail = [error](const QString &why) {
    if (error)
      *error = why;
    return false;
  };
  const QString path = portsConfigPath();
  QString old;
  QFile in(path);
  if (in.exists()) {
    // Never replace a file whose lines could not all be kept.
    if (!in.open(QIODevice::ReadOnly))
      return fail(QStringLiteral("%1: %2").arg(path, in.errorString()));
    old = QString::fromUtf8(in.readAll());
    in.close();
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    return fail(QStringLiteral("%1: Ordner lässt sich nicht anlegen")
                    .arg(QFileInfo(path).absolutePath()));
  // QSaveFile writes a temporary file beside the target and renames it
  // over the old one on commit.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly))
    return fail(QStringLiteral("%1: %2").arg(path, out.errorString()));
  out.write(updatedPortsConfig(old, assignments).toUtf8());
  if (!out.commit())
    return fail(QStringLiteral("%1: %2").arg(path, out.errorString()));
  return true;
}

} // namespace serial

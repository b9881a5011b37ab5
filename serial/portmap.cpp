#include "serial/portmap.h"

#include "common/smallfile.h"
#include "common/writetarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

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

namespace {
// The ports file's part of the lookup; the environment comes on top. With
// `fromEnv` set, a refused file leaves the port known.
PortLookup fileLookup(int number, const QString &fromEnv) {
  PortLookup result;
  result.device = QStringLiteral("/dev/ttyS%1").arg(number - 1);
  const QString key = QStringLiteral("COM%1").arg(number);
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
      if (!result.unknown) {
        result.device = device;
        result.inFile = true;
      }
    }
  }
  return result;
}
} // namespace

PortLookup lookupPort(int number) {
  const QString key = QStringLiteral("COM%1").arg(number);
  const QString fromEnv = qEnvironmentVariable(key.toLatin1().constData());
  PortLookup result = fileLookup(number, fromEnv);
  if (!fromEnv.isEmpty()) {
    result.device = fromEnv;
    result.unknown = false;
  }
  return result;
}

QString defaultDeviceForPort(int number) {
  return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

QString portsFileEntry(int number) {
  const PortLookup file = fileLookup(number, QString());
  return file.inFile ? file.device : QString();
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
  const auto fail = [error](const QString &file, const QString &why) {
    if (error)
      *error = lab::settingsNotSavedText(file, why);
    return false;
  };
  // A ports.conf linked in from elsewhere is written where it lies; a link
  // into nothing, a FIFO, a device or a folder is left as it is.
  QString path;
  QString refusal;
  if (!lab::settingsWritePath(portsConfigPath(), &path, &refusal))
    return fail(portsConfigPath(), refusal);
  // Never replace a file whose lines could not all be kept, nor anything
  // that is no ports file (a FIFO, a device, a huge file).
  const lab::SmallFile in = lab::readSmallFile(path, MaxPortsConfigBytes);
  if (in.status != lab::SmallFile::Read && in.status != lab::SmallFile::Missing)
    return fail(path, lab::smallFileProblem(in, MaxPortsConfigBytes));
  const QString old = QString::fromUtf8(in.bytes);
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder))
    return fail(
        path, QStringLiteral("Ordner %1 lässt sich nicht anlegen").arg(folder));
  return lab::saveSettingsFile(
      path, updatedPortsConfig(old, assignments).toUtf8(), error);
}

QString devicePathForPort(int number) { return lookupPort(number).device; }

} // namespace serial

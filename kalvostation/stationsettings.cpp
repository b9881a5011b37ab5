#include "kalvostation/stationsettings.h"

#include "common/smallfile.h"
#include "common/writetarget.h"
#include "serial/portmap.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

Q_LOGGING_CATEGORY(lcSettings, "labsuite.settings", QtWarningMsg)

namespace kalvostation {

namespace {

// The form QSettings gives a text value: plain (blanks around it and a
// comment after it dropped), or in double quotes with backslash escapes.
QString valueText(QByteArrayView raw) {
  const QString v = QString::fromUtf8(raw).trimmed();
  QString out;
  bool quoted = false, wasQuoted = false;
  for (qsizetype i = 0; i < v.size(); ++i) {
    const QChar c = v[i];
    if (c == QLatin1Char('"')) {
      quoted = !quoted;
      wasQuoted = true;
      continue;
    }
    if (c == QLatin1Char('\\') && i + 1 < v.size()) {
      const QChar e = v[++i];
      switch (e.unicode()) {
      case 'n':
        out += QLatin1Char('\n');
        break;
      case 'r':
        out += QLatin1Char('\r');
        break;
      case 't':
        out += QLatin1Char('\t');
        break;
      case '0':
        out += QChar(0);
        break;
      default:
        out += e;
      }
      continue;
    }
    if (!quoted && (c == QLatin1Char(';') || c == QLatin1Char('#')))
      break; // a comment after the value
    if (!quoted && wasQuoted && c.isSpace())
      continue;
    out += c;
  }
  return wasQuoted ? out : out.trimmed();
}

QByteArray writtenValue(const QString &value) {
  bool plain = !value.isEmpty() && value.trimmed() == value;
  for (const QChar c : value)
    if (c.unicode() < 0x20 || QStringLiteral("\";#,=\\").contains(c))
      plain = false;
  if (plain)
    return value.toUtf8();
  QString q = QStringLiteral("\"");
  for (const QChar c : value) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
      q += QLatin1Char('\\');
    if (c == QLatin1Char('\n'))
      q += QStringLiteral("\\n");
    else if (c == QLatin1Char('\r'))
      q += QStringLiteral("\\r");
    else if (c == QLatin1Char('\t'))
      q += QStringLiteral("\\t");
    else
      q += c;
  }
  q += QLatin1Char('"');
  return q.toUtf8();
}

bool isSection(const QByteArray &line) {
  return line.startsWith('[') && line.endsWith(']');
}

QString sectionName(const QByteArray &line) {
  return QString::fromUtf8(line.mid(1, line.size() - 2)).trimmed();
}

QString keyOf(const QString &section, const QByteArray &line) {
  const QString name =
      QString::fromUtf8(line.left(line.indexOf('='))).trimmed();
  if (section.isEmpty() || section == QLatin1String("General"))
    return name;
  return section + QLatin1Char('/') + name;
}

bool isEntry(const QByteArray &line) {
  return line.indexOf('=') > 0 && !line.startsWith(';') &&
         !line.startsWith('#');
}

QList<QByteArray> linesOf(const QByteArray &text) {
  QList<QByteArray> lines = text.split('\n');
  if (!lines.isEmpty() && lines.back().isEmpty())
    lines.removeLast();
  for (QByteArray &l : lines)
    if (l.endsWith('\r'))
      l.chop(1);
  return lines;
}

} // namespace

QString stationSettingsPath() {
  return QFileInfo(serial::portsConfigPath()).absolutePath() +
         QStringLiteral("/kalvostation.conf");
}

bool StationSettings::flag(const QString &key, bool fallback) const {
  const auto it = values.constFind(key);
  if (it == values.cend())
    return fallback;
  const QString v = it->toLower();
  if (v == QLatin1String("true") || v == QLatin1String("1"))
    return true;
  if (v == QLatin1String("false") || v == QLatin1String("0"))
    return false;
  return fallback;
}

StationSettings parseStationSettings(const QByteArray &text) {
  StationSettings s;
  QString section;
  for (const QByteArray &raw : linesOf(text)) {
    const QByteArray line = raw.trimmed();
    if (isSection(line))
      section = sectionName(line);
    else if (isEntry(line))
      s.values.insert(
          keyOf(section, line),
          valueText(QByteArrayView(line).sliced(line.indexOf('=') + 1)));
  }
  return s;
}

StationSettings readStationSettings(const QString &path) {
  const lab::SmallFile f = lab::readSmallFile(path, MaxStationSettingsBytes);
  if (f.status == lab::SmallFile::Missing && !f.danglingLink)
    return {};
  if (f.status != lab::SmallFile::Read) {
    StationSettings s;
    s.problem = QStringLiteral("%1 %2").arg(
        path, lab::smallFileReason(f, MaxStationSettingsBytes));
    return s;
  }
  return parseStationSettings(f.bytes);
}

bool writeStationSetting(const QString &path, const QString &key,
                         const QString &value, QString *problem) {
  const auto fail = [&](const QString &why) {
    if (problem)
      *problem = lab::settingsNotSavedText(path, why);
    return false;
  };
  // Only a file that could be read is replaced: a FIFO, a device or a link
  // to nothing under the name stays as it is and nothing waits on it.
  const lab::SmallFile f = lab::readSmallFile(path, MaxStationSettingsBytes);
  if (f.status != lab::SmallFile::Read &&
      (f.status != lab::SmallFile::Missing || f.danglingLink))
    return fail(lab::smallFileReason(f, MaxStationSettingsBytes));
  const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
  const QString section =
      slash < 0 ? QStringLiteral("General") : key.left(slash);
  const QByteArray entry =
      key.mid(slash + 1).toUtf8() + '=' + writtenValue(value);

  QList<QByteArray> lines = linesOf(f.bytes);
  QString current;
  qsizetype sectionEnd = -1; // after the section's last entry
  bool done = false;
  for (qsizetype i = 0; i < lines.size() && !done; ++i) {
    const QByteArray line = lines[i].trimmed();
    if (isSection(line)) {
      current = sectionName(line);
      if (current == section)
        sectionEnd = i + 1;
    } else if (current == section && isEntry(line)) {
      if (keyOf(current, line) == key) {
        lines[i] = entry;
        done = true;
      }
      sectionEnd = i + 1;
    }
  }
  if (!done) {
    if (sectionEnd >= 0) {
      lines.insert(sectionEnd, entry);
    } else {
      if (!lines.isEmpty() && !lines.back().trimmed().isEmpty())
        lines.append(QByteArray());
      lines.append('[' + section.toUtf8() + ']');
      lines.append(entry);
    }
  }
  QByteArray text;
  for (const QByteArray &l : lines)
    text += l + '\n';

  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder))
    return fail(
        QStringLiteral("Ordner %1 lässt sich nicht anlegen").arg(folder));
  // Written beside the old file and renamed over it only when every write
  // and the sync went well: a full disk leaves the old file as it was.
  return lab::saveSettingsFile(path, text, problem);
}

} // namespace kalvostation

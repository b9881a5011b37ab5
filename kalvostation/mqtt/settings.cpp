#include "kalvostation/mqtt/settings.h"

#include "kalvostation/mqtt/payload.h"

#include "common/smallfile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mqtt {

namespace {

std::optional<bool> boolValue(const QString &v) {
  const QString l = v.toLower();
  for (const char *yes : {"1", "true", "yes", "on", "ja"})
    if (l == QLatin1String(yes))
      return true;
  for (const char *no : {"0", "false", "no", "off", "nein"})
    if (l == QLatin1String(no))
      return false;
  return std::nullopt;
}

std::optional<int> intValue(const QString &v, int lowest, int highest) {
  bool ok = false;
  const int n = v.toInt(&ok); // C form, whatever the user's settings
  if (!ok || n < lowest || n > highest)
    return std::nullopt;
  return n;
}

QString unquoted(QString v) {
  if (v.size() >= 2 && v.front() == v.back() &&
      (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')))
    v = v.mid(1, v.size() - 2);
  return v;
}

QString absolutePath(const QString &path, const QString &baseDir) {
  QString p = path;
  if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/")))
    p = QDir::homePath() + p.mid(1);
  return QDir::isAbsolutePath(p) ? QDir::cleanPath(p)
                                 : QDir(baseDir).absoluteFilePath(p);
}

} // namespace

SettingsResult parseSettings(const QString &text, const QString &baseDir,
                             const QString &hostName, const QString &user) {
  SettingsResult r;
  Settings &s = r.settings;
  bool inSection = false, portGiven = false, caGiven = false,
       clientIdGiven = false;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    const auto problem = [&](const QString &what) {
      r.problems << QStringLiteral("Zeile %1: %2").arg(i + 1).arg(what);
    };
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
        line.startsWith(QLatin1Char(';')))
      continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      inSection = line.mid(1, line.size() - 2)
                      .trimmed()
                      .compare(QLatin1String("mqtt"), Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!inSection)
      continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
      problem(QStringLiteral("\"Name = Wert\" erwartet"));
      continue;
    }
    const QString key = line.left(eq).trimmed().toLower();
    const QString value = unquoted(line.mid(eq + 1).trimmed());
    const auto badValue = [&](const QString &expected) {
      problem(QStringLiteral("%1: %2 erwartet").arg(key, expected));
    };
    const auto setBool = [&](bool &target) {
      if (const auto b = boolValue(value))
        target = *b;
      else
        badValue(QStringLiteral("ja oder nein"));
    };
    if (key == QLatin1String("enabled")) {
      setBool(s.enabled);
    } else if (key == QLatin1String("host")) {
      s.host = value;
    } else if (key == QLatin1String("port")) {
      if (const auto n = intValue(value, 1, 65535)) {
        s.port = *n;
        portGiven = true;
      } else
        badValue(QStringLiteral("eine Portnummer 1 bis 65535"));
    } else if (key == QLatin1String("client_id")) {
      s.clientId = value;
      clientIdGiven = true;
    } else if (key == QLatin1String("topic_prefix")) {
      s.topicPrefix = value;
      while (s.topicPrefix.endsWith(QLatin1Char('/')))
        s.topicPrefix.chop(1);
    } else if (key == QLatin1String("username")) {
      s.username = value;
    } else if (key == QLatin1String("password_file")) {
      s.passwordFile =
          value.isEmpty() ? QString() : absolutePath(value, baseDir);
    } else if (key == QLatin1String("tls")) {
      setBool(s.tls);
    } else if (key == QLatin1String("ca_file")) {
      s.caFile = value.isEmpty() ? QString() : absolutePath(value, baseDir);
      caGiven = !value.isEmpty();
    } else if (key == QLatin1String("tls_verify")) {
      setBool(s.tlsVerify);
    } else if (key == QLatin1String("interval")) {
      bool ok = false;
      const double seconds = value.toDouble(&ok); // "." always
      if (ok && std::isfinite(seconds) && seconds >= 0.1 && seconds <= 3600)
        s.intervalMs = static_cast<int>(std::lround(seconds * 1000));
      else
        badValue(QStringLiteral("Sekunden von 0.1 bis 3600"));
    } else if (key == QLatin1String("keepalive")) {
      if (const auto n = intValue(value, 5, 3600))
        s.keepaliveS = *n;
      else
        badValue(QStringLiteral("Sekunden von 5 bis 3600"));
    } else if (key == QLatin1String("full_state_interval")) {
      if (const auto n = intValue(value, 0, 86400))
        s.fullStateS = *n;
      else
        badValue(QStringLiteral("Sekunden von 0 (aus) bis 86400"));
    } else if (key == QLatin1String("json_state")) {
      setBool(s.jsonState);
    } else if (key == QLatin1String("homeassistant")) {
      setBool(s.discovery);
    } else if (key == QLatin1String("discovery_prefix")) {
      s.discoveryPrefix = value;
      while (s.discoveryPrefix.endsWith(QLatin1Char('/')))
        s.discoveryPrefix.chop(1);
    } else {
      problem(QStringLiteral("unbekannter Name \"%1\"").arg(key));
    }
  }
  if (!clientIdGiven)
    s.clientId = defaultClientId(hostName, s.topicPrefix, user);
  if (!s.enabled)
    return r;
  if (s.tls && !portGiven)
    s.port = 8883;
  if (s.host.isEmpty())
    r.problems << QStringLiteral("host fehlt");
  if (s.clientId.isEmpty())
    r.problems << QStringLiteral("client_id ist leer");
  for (const auto &[key, prefix] :
       {std::pair{QStringLiteral("topic_prefix"), s.topicPrefix},
        std::pair{QStringLiteral("discovery_prefix"), s.discoveryPrefix}})
    if (const QString why = topicPrefixProblem(prefix); !why.isEmpty())
      r.problems << QStringLiteral("%1 %2").arg(key, why);
  if (!s.passwordFile.isEmpty() && s.username.isEmpty())
    r.problems << QStringLiteral("password_file ohne username");
  if (caGiven && !s.tls)
    r.problems << QStringLiteral("ca_file ohne tls = ja");
  return r;
}

QString topicPrefixProblem(const QString &prefix) {
  if (prefix.isEmpty())
    return QStringLiteral("ist leer");
  const QList<uint> chars = prefix.toUcs4();
  if (chars.size() > MaxTopicPrefixChars)
    return QStringLiteral("ist mit %1 Zeichen länger als %2 Zeichen")
        .arg(chars.size())
        .arg(MaxTopicPrefixChars);
  for (const uint c : chars) {
    if (c == 0)
      return QStringLiteral("enthält ein NUL-Zeichen");
    if (QChar::category(c) == QChar::Other_Control)
      return QStringLiteral("enthält ein Steuerzeichen (U+%1)")
          .arg(QString::number(c, 16).toUpper().rightJustified(
              4, QLatin1Char('0')));
    if (c == 0xFFFD)
      return QStringLiteral("ist kein gültiges UTF-8");
    if (c == '+' || c == '#')
      return QStringLiteral("enthält \"%1\"; ein Präfix ist ein Topic ohne "
                            "\"+\" und \"#\"")
          .arg(QChar(static_cast<char16_t>(c)));
  }
  if (prefix.startsWith(QLatin1Char('$')))
    return QStringLiteral("beginnt mit \"$\": solche Topics gehören dem "
                          "Broker ($SYS), Clients bekommen sie nicht");
  if (prefix.startsWith(QLatin1Char('/')) ||
      prefix.contains(QStringLiteral("//")))
    return QStringLiteral("hat eine leere Ebene (\"/\" am Anfang oder "
                          "\"//\")");
  return {};
}

QString settingsPath() {
  // GenericConfigLocation is $XDG_CONFIG_HOME, or ~/.config without it.
  return QStandardPaths::writableLocation(
             QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/labsuite/station.conf");
}

SettingsResult readSettingsFile(const QString &path, const QString &hostName) {
  const lab::SmallFile f = lab::readSmallFile(path, MaxSettingsBytes);
  if (f.status == lab::SmallFile::Missing && !f.danglingLink)
    return {};
  if (f.status != lab::SmallFile::Read) {
    SettingsResult r;
    r.settings.enabled = true; // it may well say so; tell the operator
    r.fileProblem = QStringLiteral("%1 %2").arg(
        path, lab::smallFileReason(f, MaxSettingsBytes));
    return r;
  }
  return parseSettings(QString::fromUtf8(f.bytes),
                       QFileInfo(path).absolutePath(), hostName);
}

QString defaultClientId(const QString &hostName, const QString &topicPrefix,
                        const QString &user) {
  return QStringLiteral("kalvostation-%1-%2-%3")
      .arg(hostName, topicSegment(user), topicSegment(topicPrefix));
}

QString userName() {
  if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
    return QString::fromLocal8Bit(pw->pw_name);
  return QStringLiteral("uid%1").arg(::geteuid());
}

QString hostName() { return QSysInfo::machineHostName(); }

PasswordResult readPasswordFile(const QString &path) {
  PasswordResult r;
  lab::SmallFile f;
  const int fd = lab::openRegularFile(path, f);
  if (fd < 0) {
    r.problem = QStringLiteral("Passwortdatei %1 %2")
                    .arg(path, lab::smallFileReason(f, 0));
    return r;
  }
  // Owner and rights of the opened file, so the file checked is the file
  // read; nothing of it is read before they are right.
  if (f.owner != ::geteuid()) {
    ::close(fd);
    r.problem = QStringLiteral("Passwortdatei %1 gehört nicht diesem Benutzer")
                    .arg(path);
    return r;
  }
  if ((f.mode & 077) != 0) {
    ::close(fd);
    r.problem = QStringLiteral("Passwortdatei %1 ist für andere lesbar "
                               "(Rechte %2), erlaubt: nur der Besitzer "
                               "(chmod 600)")
                    .arg(path)
                    .arg(f.mode & 0777, 3, 8, QLatin1Char('0'));
    return r;
  }
  std::string content;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > 4096)
      break; // no password is this long; the first line is all we need
  }
  ::close(fd);
  const std::size_t end = content.find_first_of("\r\n");
  r.password = content.substr(0, end);
  // Nothing of the content stays behind in the buffers we used.
  std::fill(content.begin(), content.end(), '\0');
  std::memset(buffer, 0, sizeof buffer);
  if (r.password.empty())
    r.problem = QStringLiteral("Passwortdatei %1 ist leer").arg(path);
  return r;
}

QString caFileProblem(const QString &path) {
  const lab::SmallFile f = lab::checkSmallFile(path, MaxCaFileBytes);
  if (f.status == lab::SmallFile::Read)
    return {};
  return QStringLiteral("CA-Datei %1 %2")
      .arg(path, lab::smallFileReason(f, MaxCaFileBytes));
}

} // namespace mqtt

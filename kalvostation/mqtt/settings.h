#pragma once
// Settings of the optional publishing of live values to an MQTT broker:
// the [mqtt] section of $XDG_CONFIG_HOME/labsuite/station.conf, and the
// password file it names. Plain functions, no widgets, no network.

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace mqtt {

struct Settings {
  bool enabled = false; // off unless the file switches it on
  QString host;
  int port = 1883; // 8883 with TLS, unless given
  QString clientId;
  QString topicPrefix = QStringLiteral("labsuite/kalvostation");
  QString username;
  QString passwordFile; // absolute once read from a file
  bool tls = false;
  QString caFile;        // empty: the system's trusted certificates
  bool tlsVerify = true; // off only when the file says so
  int intervalMs = 500;  // at most one publication per value per interval
  int keepaliveS = 30;
  // Every value once more after this many seconds even when unchanged, so
  // a steady value keeps giving points; 0: on change only.
  int fullStateS = 60;
  bool jsonState = true;  // <prefix>/state beside the plain topics
  bool discovery = false; // Home Assistant's discovery configs
  QString discoveryPrefix = QStringLiteral("homeassistant");
};

struct SettingsResult {
  Settings settings;
  // Lines that could not be taken ("Zeile 4: ..."); publishing stays off
  // while there are any.
  QStringList problems;
  // Set when the file itself could not be read: names it and the reason.
  QString fileProblem;
  bool usable() const {
    return settings.enabled && problems.isEmpty() && fileProblem.isEmpty();
  }
};

// Reads the text of a settings file. Only the [mqtt] section is read;
// other sections belong to other parts of the station. "key = value" per
// line, "#" or ";" start a comment line. Relative paths are taken from
// `baseDir` (the file's folder). Without a client_id in the file it is
// defaultClientId(hostName, topic prefix, user).
QString userName(); // the name of the user the station runs as
SettingsResult parseSettings(const QString &text, const QString &baseDir,
                             const QString &hostName,
                             const QString &user = userName());

// Empty when `prefix` can stand before the station's topics: not empty, at
// most MaxTopicPrefixChars characters, no NUL or other control character,
// valid UTF-8, no "+" or "#", no leading "$" (the broker's own topics),
// no empty level. Otherwise the reason, after the setting's name.
inline constexpr int MaxTopicPrefixChars = 200;
QString topicPrefixProblem(const QString &prefix);

// $XDG_CONFIG_HOME/labsuite/station.conf (~/.config/... without it).
QString settingsPath();

// Beyond these no file is one of these: refused unread.
constexpr qint64 MaxSettingsBytes = 1024 * 1024;
constexpr qint64 MaxCaFileBytes = 16 * 1024 * 1024;

// Reads the file; a missing file means "off" without problems. A file that
// cannot be read (a FIFO, a device, a folder, a link to nothing, too
// large, no right to read) is a problem naming the file and the reason.
SettingsResult readSettingsFile(const QString &path, const QString &hostName);

// "kalvostation-<host name>-<user>-<prefix>" with the prefix as one topic
// level ("labsuite/reaktor1" -> "labsuite_reaktor1"): two stations on one
// machine never take each other's connection, whether they differ in
// their prefixes or in their users (then the claim on the broker decides
// which one publishes).
QString defaultClientId(const QString &hostName, const QString &topicPrefix,
                        const QString &user);
QString hostName();

struct PasswordResult {
  std::string password; // first line, without its line end
  QString problem;      // empty when read; never contains the password
};

// The password from a regular file that belongs to this user and that no
// one else may read or write (mode 0600 or 0400). Checked on the opened
// file, so the file checked is the file read.
// Only a regular file is opened, and without waiting.
PasswordResult readPasswordFile(const QString &path);

// Empty when the certificate file can be given to the MQTT library: a
// regular file within the bound. The library opens it by its name and
// would wait for good on a FIFO, so it is looked at before every use.
QString caFileProblem(const QString &path);

} // namespace mqtt

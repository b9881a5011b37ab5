#pragma once
// The station's own settings, kalvostation.conf beside ports.conf: what
// the window remembers between runs. Read and written here only, as INI
// text ("[Gruppe]", "Name=Wert") that QSettings reads and wrote before:
// QSettings would open a FIFO under that name and wait for good, so the
// file is read like every other file of the suite (regular files only,
// never waiting, bounded) and replaced as a whole on writing.

#include <QLoggingCategory>
#include <QMap>
#include <QString>

// The station's settings files: refused or not written (with the reason).
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

namespace kalvostation {

// $XDG_CONFIG_HOME/labsuite/kalvostation.conf (~/.config/... without it).
QString stationSettingsPath();

// No settings file is this large.
constexpr qint64 MaxStationSettingsBytes = 1024 * 1024;

struct StationSettings {
  // "Gruppe/Name" -> value as text ("true"/"false" for a switch).
  QMap<QString, QString> values;
  // Empty when read or when there is no file yet; else names the file and
  // why it was not read, and nothing may be written to it.
  QString problem;

  QString value(const QString &key, const QString &fallback = {}) const {
    return values.value(key, fallback);
  }
  bool flag(const QString &key, bool fallback) const;
};

StationSettings parseStationSettings(const QByteArray &text);
StationSettings readStationSettings(const QString &path);

// Sets one value and writes the file anew, keeping every other line. False
// with `problem` set ("Einstellungen nicht gespeichert: <path> (<reason>)")
// when the file under that name cannot be read or the new one cannot be
// written in full; the file then stays as it was.
bool writeStationSetting(const QString &path, const QString &key,
                         const QString &value, QString *problem = nullptr);

} // namespace kalvostation

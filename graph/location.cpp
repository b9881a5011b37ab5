#include "graph/location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kurvolin {

namespace {
QString &overrideFolder() {
  static QString folder;
  return folder;
}

std::optional<LibraryPlace> &libraryPlace() {
  static std::optional<LibraryPlace> place;
  return place;
}

const QString IniName = QStringLiteral("/Graph.ini");

// Anything under the name, a dangling link too: such a name is the user's
// choice of file and is never passed over for another.
bool standsThere(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}
} // namespace

QString libraryFile() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void *>(&libraryFile), &info) == 0 ||
      !info.dli_fname)
    return QString();
  return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

QString libraryFolder() {
  const QString file = libraryFile();
  return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

QString userSettingsFolder() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
      return QString();
    base = home + QStringLiteral("/.config");
  }
  return QDir::cleanPath(base + QStringLiteral("/labsuite"));
}

bool isSystemFolder(const QString &folder) {
  if (folder.isEmpty())
    return false;
  QString real = QFileInfo(folder).canonicalFilePath();
  if (real.isEmpty())
    real = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  return real == QStringLiteral("/usr") ||
         real.startsWith(QStringLiteral("/usr/"));
}

SettingsFiles chooseSettingsFiles(const SettingsFacts &facts) {
  if (!facts.explicitFolder.isEmpty()) {
    const QString f = facts.explicitFolder + IniName;
    return {f, f};
  }
  const QString beside =
      facts.libraryFolder.isEmpty() ? QString() : facts.libraryFolder + IniName;
  if (facts.libraryFolderWritable && !beside.isEmpty())
    return {beside, beside};
  const QString own =
      facts.userFolder.isEmpty() ? QString() : facts.userFolder + IniName;
  if (!own.isEmpty() && facts.userFileStands)
    return {own, own};
  if (!beside.isEmpty() && facts.libraryFileStands)
    return {beside, own};
  return {own, own};
}

SettingsFacts currentSettingsFacts() {
  SettingsFacts f;
  f.explicitFolder = overrideFolder();
  if (f.explicitFolder.isEmpty())
    f.explicitFolder = qEnvironmentVariable("KURVOLIN_SETTINGS_DIR");
  if (!f.explicitFolder.isEmpty())
    return f;
  f.userFolder = userSettingsFolder();
  if (const auto &place = libraryPlace()) {
    f.libraryFolder = place->folder;
    f.libraryFolderWritable = place->writable;
  } else {
    f.libraryFolder = libraryFolder();
    f.libraryFolderWritable =
        !f.libraryFolder.isEmpty() && !isSystemFolder(f.libraryFolder) &&
        ::access(QFile::encodeName(f.libraryFolder).constData(), W_OK) == 0;
  }
  f.userFileStands =
      !f.userFolder.isEmpty() && standsThere(f.userFolder + IniName);
  f.libraryFileStands =
      !f.libraryFolder.isEmpty() && standsThere(f.libraryFolder + IniName);
  return f;
}

SettingsFiles settingsFiles() {
  return chooseSettingsFiles(currentSettingsFacts());
}

QString settingsFolder() {
  const QString file = settingsFiles().file;
  return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

void setSettingsFolder(const QString &folder) { overrideFolder() = folder; }

void setLibraryPlace(std::optional<LibraryPlace> place) {
  libraryPlace() = std::move(place);
}

} // namespace kurvolin

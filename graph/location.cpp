#include "graph/location.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

namespace kurvolin {

namespace {
QString &overrideFolder() {
  static QString folder;
  return folder;
}
} // namespace

QString libraryFile() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void *>(&libraryFile), &info) == 0 ||
      !info.dli_fname)
    return QString();
  return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

QString libraryFolder() { return QFileInfo(libraryFile()).absolutePath(); }

QString settingsFolder() {
  if (!overrideFolder().isEmpty())
    return overrideFolder();
  const QString env = qEnvironmentVariable("KURVOLIN_SETTINGS_DIR");
  if (!env.isEmpty())
    return env;
  return libraryFolder();
}

void setSettingsFolder(const QString &folder) { overrideFolder() = folder; }

} // namespace kurvolin

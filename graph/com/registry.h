#pragma once
// The per-user class registry: which library serves a class, by class id
// and by creation name. It is one file in the settings form, a section per
// registry key ("CLSID\{...}\InprocServer32"), "@" naming the key's default
// value: $XDG_DATA_HOME/labsuite/registry.ini (~/.local/share/... when the
// variable is not set).

#include "graph/com/comtypes.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace kurvolin::com {

QString registryFilePath();

struct RegistryValue {
  QString key;
  QString name; // "@": the key's default value
  QString value;
};

// Writes all values in one piece; false with error set when the file
// cannot be written.
bool writeRegistry(const std::vector<RegistryValue> &values,
                   QString *error = nullptr);
// Removes each key with all keys below it.
bool removeRegistryTrees(const QStringList &keys, QString *error = nullptr);
std::optional<QString> readRegistry(const QString &key,
                                    const QString &name = QStringLiteral("@"));
// True when the key exists (with or without values).
bool registryKeyExists(const QString &key);

HRESULT clsidFromProgId(const QString &progId, CLSID &clsid);
// The library file that serves the class in this process.
HRESULT inprocServerOf(const CLSID &clsid, QString &libraryFile);
// Loads the class's library (kept loaded) and creates an object through its
// class factory; error tells what went wrong for a message.
HRESULT createInstance(const CLSID &clsid, const IID &iid, void **object,
                       QString *error = nullptr);

} // namespace kurvolin::com

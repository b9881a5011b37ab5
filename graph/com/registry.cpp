#include "graph/com/registry.h"

#include "common/logging.h"
#include "common/writetarget.h"
#include "graph/profile/profilestrings.h"

#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>

namespace kurvolin::com {

using profile::ProfileDocument;

QString registryFilePath() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base))
    base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/labsuite/registry.ini");
}

namespace {
// Where the registry is written: the file itself, or the file a link
// leads to (a registry kept elsewhere stays linked). A link into nothing
// would have a new file made in any folder, a FIFO or a device would take
// or block the write: those are refused.
bool writablePath(QString *path, QString *error) {
  const QString name = registryFilePath();
  QString why;
  if (lab::settingsWritePath(name, path, &why))
    return true;
  // The callers' interface carries only a status code: the reason goes to
  // the program log.
  const QString told = lab::settingsNotSavedText(name, why);
  qCWarning(lcKurvolin).noquote() << told;
  if (error)
    *error = told;
  return false;
}

// A registry that keeps its old contents (a full disk) is told in the
// program log, as above.
bool saveRegistry(const ProfileDocument &doc, const QString &path,
                  QString *error) {
  QString why;
  if (profile::saveDocument(doc, path, &why))
    return true;
  qCWarning(lcKurvolin).noquote() << why;
  if (error)
    *error = why;
  return false;
}
} // namespace

bool writeRegistry(const std::vector<RegistryValue> &values, QString *error) {
  QString path;
  if (!writablePath(&path, error))
    return false;
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    if (error)
      *error = QStringLiteral("cannot create the folder of ") + path;
    return false;
  }
  ProfileDocument doc;
  if (!profile::loadDocument(path, doc)) {
    if (error)
      *error = QStringLiteral("cannot read ") + path;
    return false;
  }
  for (const RegistryValue &v : values) {
    if (!doc.setValue(v.key, v.name, v.value)) {
      if (error)
        *error = QStringLiteral("value not storable: ") + v.key;
      return false;
    }
  }
  return saveRegistry(doc, path, error);
}

bool removeRegistryTrees(const QStringList &keys, QString *error) {
  if (!QFileInfo::exists(registryFilePath()))
    return true;
  QString path;
  if (!writablePath(&path, error))
    return false;
  ProfileDocument doc;
  if (!profile::loadDocument(path, doc)) {
    if (error)
      *error = QStringLiteral("cannot read ") + path;
    return false;
  }
  bool changed = false;
  for (const QString &section : doc.sections()) {
    for (const QString &key : keys) {
      if (section.compare(key, Qt::CaseInsensitive) == 0 ||
          section.startsWith(key + QLatin1Char('\\'), Qt::CaseInsensitive)) {
        changed |= doc.removeSection(section);
        break;
      }
    }
  }
  return !changed || saveRegistry(doc, path, error);
}

std::optional<QString> readRegistry(const QString &key, const QString &name) {
  ProfileDocument doc;
  if (!profile::loadDocument(registryFilePath(), doc))
    return std::nullopt;
  return doc.value(key, name);
}

bool registryKeyExists(const QString &key) {
  ProfileDocument doc;
  return profile::loadDocument(registryFilePath(), doc) && doc.hasSection(key);
}

HRESULT clsidFromProgId(const QString &progId, CLSID &clsid) {
  const auto text = readRegistry(progId + QStringLiteral("\\CLSID"));
  if (!text || !guidFromString(*text, clsid))
    return REGDB_E_CLASSNOTREG;
  return S_OK;
}

HRESULT inprocServerOf(const CLSID &clsid, QString &libraryFile) {
  const auto path =
      readRegistry(QStringLiteral("CLSID\\") + guidToString(clsid) +
                   QStringLiteral("\\InprocServer32"));
  if (!path || path->isEmpty())
    return REGDB_E_CLASSNOTREG;
  libraryFile = *path;
  return S_OK;
}

HRESULT createInstance(const CLSID &clsid, const IID &iid, void **object,
                       QString *error) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  const auto fail = [error](HRESULT hr, const QString &why) {
    if (error)
      *error = why;
    return hr;
  };
  QString file;
  if (FAILED(inprocServerOf(clsid, file)))
    return fail(REGDB_E_CLASSNOTREG,
                QStringLiteral("class not registered: ") + guidToString(clsid));
  void *library =
      ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return fail(CO_E_DLLNOTFOUND, QString::fromLocal8Bit(::dlerror()));
  const auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(
      ::dlsym(library, "DllGetClassObject"));
  if (!getClassObject)
    return fail(CO_E_ERRORINDLL,
                file + QStringLiteral(" has no DllGetClassObject"));
  IClassFactory *factory = nullptr;
  HRESULT hr = getClassObject(&clsid, &IID_IClassFactory,
                              reinterpret_cast<void **>(&factory));
  if (FAILED(hr))
    return fail(hr, QStringLiteral("no class object"));
  hr = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  if (FAILED(hr))
    return fail(hr, QStringLiteral("the class factory could not create it"));
  return S_OK;
}

} // namespace kurvolin::com

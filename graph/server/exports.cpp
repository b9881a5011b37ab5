// The four entry points of the control library, with C linkage so that
// hosts find them by name after loading the library.

#include "graph/server/exports.h"
#include "graph/com/kurvolin.h"
#include "graph/com/registry.h"
#include "graph/com/typelib.h"
#include "graph/location.h"
#include "graph/server/embedded.h"
#include "graph/server/graphobject.h"

#include <QFileInfo>
#include <new>

using namespace kurvolin;
using namespace kurvolin::com;

namespace {

// Control status flags of the class.
constexpr std::uint32_t OLEMISC_RECOMPOSEONRESIZE = 0x1;
constexpr std::uint32_t OLEMISC_CANTLINKINSIDE = 0x10;
constexpr std::uint32_t OLEMISC_INSIDEOUT = 0x80;
constexpr std::uint32_t OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
constexpr std::uint32_t OLEMISC_SIMPLEFRAME = 0x10000;
constexpr std::uint32_t OLEMISC_SETCLIENTSITEFIRST = 0x20000;
// The flags add up to 0x30191, which registration writes in decimal as 197009.
constexpr std::uint32_t GraphMiscStatus =
    OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
    OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SIMPLEFRAME |
    OLEMISC_SETCLIENTSITEFIRST;
// The type library holds controls.
constexpr int LIBFLAG_FCONTROL = 0x2;

// Joins the parts with backslashes: root "CLSID" and below "ProgID" give "CLSID\{...}\ProgID".
// Without below it is the top key of that GUID, the form DllUnregisterServer removes.
QString key(const char *root, const GUID &guid, const char *below = nullptr) {
  QString k = QLatin1String(root) + QLatin1Char('\\') + guidToString(guid);
  if (below)
    k += QLatin1Char('\\') + QLatin1String(below);
  return k;
}

// The registry keys of the library, built from its own type library so the
// two always agree.
std::vector<RegistryValue> registration(const QString &file,
                                        const TypeLibrary &tlb) {
  const LibraryDescription &lib = tlb.library;
  // Major 1 and minor 0 give "1.0", which serves both as a value and as part of the TypeLib key
  // names.
  const QString version = QStringLiteral("%1.%2").arg(lib.major).arg(lib.minor);
  const QString libId = guidToString(lib.guid);
  const QString progId = QLatin1String(GraphProgId);
  // "@" stands for the default value of a key. The language number goes into its key in
  // hexadecimal without a prefix, so 0x0409 becomes "409". A new entry outside the top keys listed
  // in DllUnregisterServer would be left behind on removal.
  std::vector<RegistryValue> v = {
      {key("CLSID", CLSID_Graph), QStringLiteral("@"), progId},
      {key("CLSID", CLSID_Graph, "InprocServer32"), QStringLiteral("@"), file},
      {key("CLSID", CLSID_Graph, "InprocServer32"),
       QStringLiteral("ThreadingModel"), QStringLiteral("Apartment")},
      {key("CLSID", CLSID_Graph, "ProgID"), QStringLiteral("@"), progId},
      {key("CLSID", CLSID_Graph, "VERSION"), QStringLiteral("@"), version},
      {key("CLSID", CLSID_Graph, "TypeLib"), QStringLiteral("@"), libId},
      {key("CLSID", CLSID_Graph, "Control"), QStringLiteral("@"), QString()},
      {key("CLSID", CLSID_Graph, "MiscStatus"), QStringLiteral("@"),
       QStringLiteral("0")},
      {key("CLSID", CLSID_Graph, "MiscStatus\\1"), QStringLiteral("@"),
       QString::number(GraphMiscStatus)},
      {key("CLSID", CLSID_Graph, "ToolboxBitmap32"), QStringLiteral("@"),
       QStringLiteral("%1, %2").arg(file).arg(server::ToolboxBitmapId)},
      {progId, QStringLiteral("@"), progId},
      {progId + QStringLiteral("\\CLSID"), QStringLiteral("@"),
       guidToString(CLSID_Graph)},
      {QStringLiteral("TypeLib\\%1\\%2").arg(libId, version),
       QStringLiteral("@"), lib.helpString},
      {QStringLiteral("TypeLib\\%1\\%2\\FLAGS").arg(libId, version),
       QStringLiteral("@"), QString::number(LIBFLAG_FCONTROL)},
      {QStringLiteral("TypeLib\\%1\\%2\\%3\\%4")
           .arg(libId, version, QString::number(lib.lcid, 16), lib.sysKind),
       QStringLiteral("@"), file},
      {QStringLiteral("TypeLib\\%1\\%2\\HELPDIR").arg(libId, version),
       QStringLiteral("@"), QFileInfo(file).absolutePath()},
  };
  // Classes are skipped because their keys lie under CLSID. An interface gets four values, among
  // them the standard dispatch proxy and the library with its version.
  for (const TypeDescription &t : tlb.types) {
    if (t.kind == TypeKind::CoClass)
      continue;
    const QString k = key("Interface", t.guid);
    v.push_back({k, QStringLiteral("@"), t.name});
    v.push_back({k + QStringLiteral("\\ProxyStubClsid32"), QStringLiteral("@"),
                 guidToString(CLSID_PSDispatch)});
    v.push_back({k + QStringLiteral("\\TypeLib"), QStringLiteral("@"), libId});
    v.push_back(
        {k + QStringLiteral("\\TypeLib"), QStringLiteral("Version"), version});
  }
  return v;
}

// Keeps exceptions from crossing the C boundary into a host that may not be able to handle them:
// memory shortage becomes E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <typename F> HRESULT guarded(F &&f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

} // namespace

extern "C" {

// Everything that can be checked is checked before writeRegistry, so a library without a known
// file or a readable type library leaves the registry untouched.
HRESULT DllRegisterServer() {
  return guarded([] {
    const QString file = libraryFile();
    if (file.isEmpty())
      return SELFREG_E_CLASS;
    // Read back from the file, as a type library is registered.
    const auto tlb = loadTypeLibrary(file);
    // Parsing alone is not enough: a type library that lacks the _Graph interface is refused as
    // well.
    if (!tlb || !tlb->find(IID__Graph))
      return SELFREG_E_TYPELIB;
    return writeRegistry(registration(file, *tlb)) ? S_OK : SELFREG_E_CLASS;
  });
}

// Takes the interfaces from the type library in memory, not from the file as registering does, so
// it does not depend on the file still being readable.
HRESULT DllUnregisterServer() {
  return guarded([] {
    const TypeLibrary &tlb = server::typeLibrary();
    // Top keys suffice here, as the subkeys written by registration lie below them. The TypeLib
    // key carries no version, so it covers whatever versions stand under it.
    QStringList trees = {key("CLSID", CLSID_Graph), QLatin1String(GraphProgId),
                         key("TypeLib", LIBID_Kurvolin)};
    // The same choice as in registration; the two loops have to change together, or interface keys
    // stay behind.
    for (const TypeDescription &t : tlb.types)
      if (t.kind != TypeKind::CoClass)
        trees << key("Interface", t.guid);
    return removeRegistryTrees(trees) ? S_OK : SELFREG_E_CLASS;
  });
}

HRESULT DllGetClassObject(const CLSID *clsid, const IID *iid, void **object) {
  return guarded([&] {
    // Tested first because the result is cleared next; from there on the early failures leave the
    // caller with a null pointer.
    if (!object)
      return E_POINTER;
    *object = nullptr;
    if (!clsid || !iid)
      return E_INVALIDARG;
    // The library offers this one class; asking for another is an ordinary answer, not an invalid
    // argument.
    if (*clsid != CLSID_Graph)
      return CLASS_E_CLASSNOTAVAILABLE;
    // The factory itself decides whether it supports the requested interface, and its result goes
    // back unchanged.
    return server::GraphFactory::instance().QueryInterface(*iid, object);
  });
}

// S_OK permits the host to unload the library, so objects, locks and live controls must all be at
// zero. Leaving one of them out could unload code that is still going to be called. A single lock
// with no objects already gives S_FALSE.
HRESULT DllCanUnloadNow() {
  return server::objectCount() == 0 && server::lockCount() == 0 &&
                 liveGraphControls() == 0
             ? S_OK
             : S_FALSE;
}

} // extern "C"

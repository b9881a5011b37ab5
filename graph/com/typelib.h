#pragma once
// Type libraries: what a control library declares about its classes and
// interfaces (names, ids, flags, methods with dispatch ids and parameter
// types). A library carries its type library as the resource TYPELIB 1 in
// its file; its text form is one declaration per line:
//
//   KVTLB 1
//   library <name> <guid> version=<major>.<minor> lcid=<hex> syskind=<s>
//           flags=<a,b> helpstring="<text>"
//   coclass <name> <guid> flags=<...> progid=<id> default=<iface>
//           source=<iface>
//   interface <name> <guid> base=<iface> flags=<dual,hidden,...>
//   method <name> <dispid> <result type> [<param>:<type>[:ref] ...]
//   dispinterface <name> <guid> [flags=<...>]
//
// (each declaration on one line; "method" lines belong to the interface
// above them).

#include "graph/com/comtypes.h"

#include <QByteArray>
#include <QStringList>
#include <optional>
#include <vector>

namespace kurvolin::com {

struct ParamDescription {
  QString name;
  std::uint16_t type = VT_EMPTY;
  bool byRef = false;
};

struct MethodDescription {
  QString name;
  DISPID id = 0;
  std::uint16_t result = VT_VOID;
  std::vector<ParamDescription> params;
};

enum class TypeKind { CoClass, Interface, DispInterface };

struct TypeDescription {
  TypeKind kind = TypeKind::Interface;
  QString name;
  GUID guid;
  QStringList flags;
  QString base;                           // interfaces
  std::vector<MethodDescription> methods; // interfaces, in vtable order
  QString progId;                         // classes
  QString defaultInterface;               // classes
  QString defaultSource;                  // classes

  bool hasFlag(const QString &flag) const {
    return flags.contains(flag, Qt::CaseInsensitive);
  }
  const MethodDescription *method(DISPID id) const;
  const MethodDescription *method(const QString &name) const;
};

struct LibraryDescription {
  QString name;
  GUID guid;
  int major = 0;
  int minor = 0;
  LCID lcid = 0;
  QString sysKind;
  QStringList flags;
  QString helpString;
};

struct TypeLibrary {
  LibraryDescription library;
  std::vector<TypeDescription> types;

  const TypeDescription *find(const QString &name) const;
  const TypeDescription *find(const GUID &guid) const;

  // Nothing when the text is not a type library of this form.
  static std::optional<TypeLibrary> parse(const QByteArray &text);
};

// Reads the type library a library file carries (resource TYPELIB 1).
std::optional<TypeLibrary> loadTypeLibrary(const QString &libraryFile);

} // namespace kurvolin::com

#include "graph/com/typelib.h"

#include "graph/com/resources.h"

namespace kurvolin::com {

const MethodDescription *TypeDescription::method(DISPID id) const {
  for (const MethodDescription &m : methods)
    if (m.id == id)
      return &m;
  return nullptr;
}

const MethodDescription *TypeDescription::method(const QString &name) const {
  for (const MethodDescription &m : methods)
    if (m.name.compare(name, Qt::CaseInsensitive) == 0)
      return &m;
  return nullptr;
}

const TypeDescription *TypeLibrary::find(const QString &name) const {
  for (const TypeDescription &t : types)
    if (t.name.compare(name, Qt::CaseInsensitive) == 0)
      return &t;
  return nullptr;
}

const TypeDescription *TypeLibrary::find(const GUID &guid) const {
  for (const TypeDescription &t : types)
    if (t.guid == guid)
      return &t;
  return nullptr;
}

namespace {
// Splits at blanks; "..." keeps blanks and loses its quotes.
QStringList tokens(const QString &line) {
  QStringList out;
  QString current;
  bool quoted = false;
  bool any = false;
  for (QChar c : line) {
    if (c == QLatin1Char('"')) {
      quoted = !quoted;
      any = true;
    } else if (!quoted && c.isSpace()) {
      if (any)
        out << current;
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any)
    out << current;
  return out;
}

// The "key=value" tokens after the positional ones.
QString option(const QStringList &t, const QString &key) {
  const QString prefix = key + QLatin1Char('=');
  for (const QString &s : t)
    if (s.startsWith(prefix))
      return s.mid(prefix.size());
  return QString();
}

QStringList listOption(const QStringList &t, const QString &key) {
  const QString v = option(t, key);
  return v.isEmpty() ? QStringList() : v.split(QLatin1Char(','));
}

bool number(const QString &text, qint64 &out) {
  bool ok = false;
  out = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            ? text.mid(2).toLongLong(&ok, 16)
            : text.toLongLong(&ok, 10);
  return ok;
}

bool parseMethod(const QStringList &t, MethodDescription &m) {
  if (t.size() < 4)
    return false;
  m.name = t[1];
  qint64 id = 0;
  if (!number(t[2], id))
    return false;
  m.id = static_cast<DISPID>(static_cast<std::uint32_t>(id));
  m.result = t[3].compare(QLatin1String("void"), Qt::CaseInsensitive) == 0
                 ? std::uint16_t(VT_VOID)
                 : varTypeFromName(t[3]);
  if (m.result == VT_EMPTY)
    return false;
  for (qsizetype i = 4; i < t.size(); ++i) {
    const QStringList p = t[i].split(QLatin1Char(':'));
    if (p.size() < 2 || p.size() > 3)
      return false;
    ParamDescription param;
    param.name = p[0];
    param.type = varTypeFromName(p[1]);
    param.byRef = p.size() == 3 && p[2] == QLatin1String("ref");
    if (param.type == VT_EMPTY || (p.size() == 3 && !param.byRef))
      return false;
    m.params.push_back(param);
  }
  return true;
}
} // namespace

std::optional<TypeLibrary> TypeLibrary::parse(const QByteArray &bytes) {
  QByteArray text = bytes;
  while (text.endsWith('\0')) // a resource may end in the text's zero
    text.chop(1);
  const QStringList lines =
      QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (lines.isEmpty() || lines[0].trimmed() != QLatin1String("KVTLB 1"))
    return std::nullopt;
  TypeLibrary lib;
  bool haveLibrary = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QStringList t = tokens(lines[i]);
    if (t.isEmpty())
      continue;
    const QString &what = t[0];
    if (what == QLatin1String("method")) {
      if (lib.types.empty() || lib.types.back().kind == TypeKind::CoClass)
        return std::nullopt;
      MethodDescription m;
      if (!parseMethod(t, m))
        return std::nullopt;
      lib.types.back().methods.push_back(m);
      continue;
    }
    if (t.size() < 3)
      return std::nullopt;
    GUID guid;
    if (!guidFromString(t[2], guid))
      return std::nullopt;
    if (what == QLatin1String("library")) {
      LibraryDescription &d = lib.library;
      d.name = t[1];
      d.guid = guid;
      const QStringList version =
          option(t, QStringLiteral("version")).split(QLatin1Char('.'));
      if (version.size() != 2)
        return std::nullopt;
      d.major = version[0].toInt();
      d.minor = version[1].toInt();
      qint64 lcid = 0;
      if (!number(option(t, QStringLiteral("lcid")), lcid))
        return std::nullopt;
      d.lcid = static_cast<LCID>(lcid);
      d.sysKind = option(t, QStringLiteral("syskind"));
      d.flags = listOption(t, QStringLiteral("flags"));
      d.helpString = option(t, QStringLiteral("helpstring"));
      haveLibrary = true;
      continue;
    }
    TypeDescription type;
    type.name = t[1];
    type.guid = guid;
    type.flags = listOption(t, QStringLiteral("flags"));
    if (what == QLatin1String("coclass")) {
      type.kind = TypeKind::CoClass;
      type.progId = option(t, QStringLiteral("progid"));
      type.defaultInterface = option(t, QStringLiteral("default"));
      type.defaultSource = option(t, QStringLiteral("source"));
    } else if (what == QLatin1String("interface")) {
      type.kind = TypeKind::Interface;
      type.base = option(t, QStringLiteral("base"));
    } else if (what == QLatin1String("dispinterface")) {
      type.kind = TypeKind::DispInterface;
      type.base = QStringLiteral("IDispatch");
    } else {
      return std::nullopt;
    }
    lib.types.push_back(type);
  }
  if (!haveLibrary)
    return std::nullopt;
  return lib;
}

std::optional<TypeLibrary> loadTypeLibrary(const QString &libraryFile) {
  const auto bytes =
      readResourceFromFile(libraryFile, QStringLiteral("TYPELIB"), 1);
  if (!bytes)
    return std::nullopt;
  return TypeLibrary::parse(*bytes);
}

} // namespace kurvolin::com

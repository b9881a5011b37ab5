#include "graph/com/variant.h"

#include "common/textforms.h"
#include "graph/com/comtypes.h"

#include <cmath>
#include <limits>

namespace kurvolin::com {

Variant Variant::i2(std::int16_t v) {
  Variant r;
  r.vt = VT_I2;
  r.iVal = v;
  return r;
}
Variant Variant::i4(std::int32_t v) {
  Variant r;
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
Variant Variant::r4(float v) {
  Variant r;
  r.vt = VT_R4;
  r.fltVal = v;
  return r;
}
Variant Variant::r8(double v) {
  Variant r;
  r.vt = VT_R8;
  r.dblVal = v;
  return r;
}
Variant Variant::ui1(std::uint8_t v) {
  Variant r;
  r.vt = VT_UI1;
  r.bVal = v;
  return r;
}
Variant Variant::boolean(bool v) {
  Variant r;
  r.vt = VT_BOOL;
  r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}
Variant Variant::str(const QString &v) {
  Variant r;
  r.vt = VT_BSTR;
  r.bstrVal = v;
  return r;
}
Variant Variant::error(HRESULT v) {
  Variant r;
  r.vt = VT_ERROR;
  r.scode = v;
  return r;
}
Variant Variant::ref(std::uint16_t base, void *pointer) {
  Variant r;
  r.vt = static_cast<std::uint16_t>(base | VT_BYREF);
  r.byref = pointer;
  return r;
}

Variant dereferenced(const Variant &v) {
  if (!v.isByRef())
    return v;
  if (!v.byref)
    return Variant();
  switch (v.baseType()) {
  case VT_I2:
    return Variant::i2(*static_cast<const std::int16_t *>(v.byref));
  case VT_I4:
    return Variant::i4(*static_cast<const std::int32_t *>(v.byref));
  case VT_R4:
    return Variant::r4(*static_cast<const float *>(v.byref));
  case VT_R8:
    return Variant::r8(*static_cast<const double *>(v.byref));
  case VT_UI1:
    return Variant::ui1(*static_cast<const std::uint8_t *>(v.byref));
  case VT_BOOL: {
    Variant r;
    r.vt = VT_BOOL;
    r.boolVal = *static_cast<const std::int16_t *>(v.byref);
    return r;
  }
  case VT_ERROR:
    return Variant::error(*static_cast<const HRESULT *>(v.byref));
  case VT_BSTR:
    return Variant::str(*static_cast<const QString *>(v.byref));
  case VT_VARIANT:
    return dereferenced(*static_cast<const Variant *>(v.byref));
  default: {
    Variant r;
    r.vt = v.vt; // kept as it is; changeType reports the type
    r.byref = v.byref;
    return r;
  }
  }
}

namespace {
// The value as a double, for conversions between the number types.
HRESULT numberOf(const Variant &v, double &n, const QLocale &locale) {
  switch (v.vt) {
  case VT_EMPTY:
    n = 0;
    return S_OK;
  case VT_I2:
    n = v.iVal;
    return S_OK;
  case VT_I4:
    n = v.lVal;
    return S_OK;
  case VT_R4:
    n = v.fltVal;
    return S_OK;
  case VT_R8:
    n = v.dblVal;
    return S_OK;
  case VT_UI1:
    n = v.bVal;
    return S_OK;
  case VT_BOOL:
    n = v.boolVal ? -1 : 0;
    return S_OK;
  case VT_BSTR: {
    const auto parsed = lab::localeNumber(v.bstrVal, locale);
    if (!parsed)
      return DISP_E_TYPEMISMATCH;
    n = *parsed;
    return S_OK;
  }
  case VT_NULL:
  case VT_ERROR:
    return DISP_E_TYPEMISMATCH;
  default:
    return DISP_E_BADVARTYPE;
  }
}

template <typename Int> HRESULT integerOf(double n, Int &out) {
  if (std::isnan(n))
    return DISP_E_OVERFLOW;
  const double r = lab::roundHalfEven(n, 0);
  if (r < static_cast<double>(std::numeric_limits<Int>::min()) ||
      r > static_cast<double>(std::numeric_limits<Int>::max()))
    return DISP_E_OVERFLOW;
  out = static_cast<Int>(r);
  return S_OK;
}
} // namespace

HRESULT changeType(const Variant &input, std::uint16_t to, Variant &out,
                   const QLocale &locale) {
  const Variant in = dereferenced(input);
  if (in.isByRef())
    return DISP_E_BADVARTYPE;
  to &= ~VT_BYREF;
  if (to == VT_VARIANT || to == in.vt) {
    out = in;
    return S_OK;
  }
  if (to == VT_BSTR) {
    switch (in.vt) {
    case VT_EMPTY:
      out = Variant::str(QString());
      return S_OK;
    case VT_I2:
      out = Variant::str(lab::generalNumber(in.iVal));
      return S_OK;
    case VT_I4:
      out = Variant::str(lab::generalNumber(in.lVal));
      return S_OK;
    case VT_UI1:
      out = Variant::str(lab::generalNumber(static_cast<int>(in.bVal)));
      return S_OK;
    case VT_R4:
      out = Variant::str(
          lab::generalNumber(static_cast<double>(in.fltVal), locale));
      return S_OK;
    case VT_R8:
      out = Variant::str(lab::generalNumber(in.dblVal, locale));
      return S_OK;
    case VT_BOOL:
      out = Variant::str(in.boolVal ? QStringLiteral("True")
                                    : QStringLiteral("False"));
      return S_OK;
    case VT_NULL:
    case VT_ERROR:
      return DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_BADVARTYPE;
    }
  }
  double n = 0;
  if (in.vt == VT_BSTR && to == VT_BOOL) {
    const QString t = in.bstrVal.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
      out = Variant::boolean(true);
      return S_OK;
    }
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
      out = Variant::boolean(false);
      return S_OK;
    }
  }
  if (const HRESULT hr = numberOf(in, n, locale); FAILED(hr))
    return hr;
  switch (to) {
  case VT_I2: {
    std::int16_t v = 0;
    if (const HRESULT hr = integerOf(n, v); FAILED(hr))
      return hr;
    out = Variant::i2(v);
    return S_OK;
  }
  case VT_I4: {
    std::int32_t v = 0;
    if (const HRESULT hr = integerOf(n, v); FAILED(hr))
      return hr;
    out = Variant::i4(v);
    return S_OK;
  }
  case VT_UI1: {
    std::uint8_t v = 0;
    if (const HRESULT hr = integerOf(n, v); FAILED(hr))
      return hr;
    out = Variant::ui1(v);
    return S_OK;
  }
  case VT_R4:
    if (std::isfinite(n) && std::fabs(n) > std::numeric_limits<float>::max())
      return DISP_E_OVERFLOW;
    out = Variant::r4(static_cast<float>(n));
    return S_OK;
  case VT_R8:
    out = Variant::r8(n);
    return S_OK;
  case VT_BOOL:
    out = Variant::boolean(n != 0);
    return S_OK;
  default:
    return DISP_E_BADVARTYPE;
  }
}

namespace {
struct TypeName {
  std::uint16_t vt;
  const char *name;
};
constexpr TypeName TypeNames[] = {
    {VT_EMPTY, "EMPTY"},     {VT_NULL, "NULL"},   {VT_I2, "I2"},
    {VT_I4, "I4"},           {VT_R4, "R4"},       {VT_R8, "R8"},
    {VT_BSTR, "BSTR"},       {VT_ERROR, "ERROR"}, {VT_BOOL, "BOOL"},
    {VT_VARIANT, "VARIANT"}, {VT_UI1, "UI1"},     {VT_VOID, "VOID"},
    {VT_HRESULT, "HRESULT"},
};
} // namespace

QString varTypeName(std::uint16_t vt) {
  for (const TypeName &t : TypeNames)
    if (t.vt == (vt & ~VT_BYREF))
      return QLatin1String(t.name);
  return QString();
}

std::uint16_t varTypeFromName(const QString &name) {
  for (const TypeName &t : TypeNames)
    if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
      return t.vt;
  return VT_EMPTY;
}

} // namespace kurvolin::com

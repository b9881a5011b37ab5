#pragma once
// Variant arguments and results of the automation interface: a type tag and
// a value, or (by reference) a pointer to a value the caller owns.

#include <QLocale>
#include <QString>
#include <cstdint>

namespace kurvolin::com {

using HRESULT = std::int32_t;

enum VarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UI1 = 17,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_BYREF = 0x4000,
};

// Basic's True and False.
inline constexpr std::int16_t VARIANT_TRUE = -1;
inline constexpr std::int16_t VARIANT_FALSE = 0;

struct Variant {
  std::uint16_t vt = VT_EMPTY;
  union {
    double dblVal = 0;
    float fltVal;
    std::int32_t lVal;
    std::int16_t iVal;
    std::int16_t boolVal;
    std::uint8_t bVal;
    HRESULT scode;
    void *byref; // with VT_BYREF: points at a value of the base type
  };
  QString bstrVal;

  static Variant i2(std::int16_t v);
  static Variant i4(std::int32_t v);
  static Variant r4(float v);
  static Variant r8(double v);
  static Variant ui1(std::uint8_t v);
  static Variant boolean(bool v);
  static Variant str(const QString &v);
  static Variant error(HRESULT v);
  // A reference to a caller's value; base is the type the pointer holds
  // (QString for VT_BSTR, Variant for VT_VARIANT).
  static Variant ref(std::uint16_t base, void *pointer);

  bool isByRef() const { return (vt & VT_BYREF) != 0; }
  std::uint16_t baseType() const { return vt & ~VT_BYREF; }
};

// The value a variant holds, references followed (a reference to a variant
// gives that variant).
Variant dereferenced(const Variant &v);

// Converts to the base type to, as automation converts arguments: numbers
// between each other with a range check (halves to even when a fraction
// meets an integer type), texts read in the locale's form, Booleans as -1
// and 0. DISP_E_OVERFLOW for a value out of range, DISP_E_TYPEMISMATCH for
// one that is no number, DISP_E_BADVARTYPE for a type not handled.
HRESULT changeType(const Variant &in, std::uint16_t to, Variant &out,
                   const QLocale &locale = QLocale());

// Short name of a base type as the type library spells it ("I2", "BSTR").
QString varTypeName(std::uint16_t vt);
// The base type of such a name; VT_EMPTY for an unknown name.
std::uint16_t varTypeFromName(const QString &name);

} // namespace kurvolin::com

#pragma once
// The object model the chart control is served by: status codes, class and
// interface ids, reference-counted interfaces with QueryInterface, class
// factories and the automation interface (dispatch ids, variant arguments).
// Written for this suite after the model that Basic and C++ hosts of the
// control expect; hosts built with the same compiler and Qt call these
// interfaces directly through their virtual tables.

#include "variant.h"

#include <QString>
#include <compare>
#include <cstdint>

class QWidget;

namespace kurvolin::com {

using HRESULT = std::int32_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
  friend bool operator==(const GUID &, const GUID &) = default;
};
using IID = GUID;
using CLSID = GUID;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case).
QString guidToString(const GUID &guid);
// Accepts the form above, with or without braces, any case.
bool guidFromString(const QString &text, GUID &guid);

constexpr HRESULT code(std::uint32_t v) { return static_cast<HRESULT>(v); }
constexpr bool SUCCEEDED(HRESULT h) { return h >= 0; }
constexpr bool FAILED(HRESULT h) { return h < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = code(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = code(0x80004002);
inline constexpr HRESULT E_POINTER = code(0x80004003);
inline constexpr HRESULT E_FAIL = code(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = code(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = code(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = code(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = code(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = code(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = code(0x80040154);
inline constexpr HRESULT SELFREG_E_TYPELIB = code(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = code(0x80040201);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = code(0x80040200);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = code(0x80040202);
inline constexpr HRESULT CO_E_NOTINITIALIZED = code(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = code(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = code(0x800401F9);
inline constexpr HRESULT RPC_E_DISCONNECTED = code(0x80010108);
inline constexpr HRESULT RPC_E_WRONG_THREAD = code(0x8001010E);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = code(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = code(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = code(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = code(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = code(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = code(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = code(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = code(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = code(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = code(0x8002000E);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = code(0x8002802B);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = code(0x80029C4A);

// Errors raised by a control's own code: the number a Basic host reads as
// Err.Number, in the control facility (0x800A....).
constexpr HRESULT controlError(int number) {
  return code(0x800A0000u | (static_cast<std::uint32_t>(number) & 0xFFFFu));
}
constexpr int controlErrorNumber(HRESULT h) {
  return (static_cast<std::uint32_t>(h) & 0xFFFF0000u) == 0x800A0000u
             ? static_cast<int>(static_cast<std::uint32_t>(h) & 0xFFFFu)
             : 0;
}

// Well-known interface ids of the object model.
inline constexpr IID IID_NULL{};
inline constexpr IID IID_IUnknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch{
    0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ITypeInfo{
    0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IConnectionPointContainer{
    0xB196B284,
    0xBAB4,
    0x101A,
    {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint{
    0xB196B286,
    0xBAB4,
    0x101A,
    {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// The standard marshaller of dual and dispatch interfaces.
inline constexpr CLSID CLSID_PSDispatch{
    0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Objects are released through Release, never deleted by their users.
struct IUnknown {
  virtual HRESULT QueryInterface(const IID &iid, void **object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown *outer, const IID &iid,
                                 void **object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

protected:
  ~IClassFactory() = default;
};

struct TypeDescription;

// What a dispatch interface tells about itself: its entry in the type
// library.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetDescription(const TypeDescription **description) = 0;

protected:
  ~ITypeInfo() = default;
};

inline constexpr std::uint16_t DISPATCH_METHOD = 0x1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

// Arguments in reverse order: rgvarg[0] is the last argument.
struct DispParams {
  Variant *rgvarg = nullptr;
  DISPID *rgdispidNamedArgs = nullptr;
  unsigned cArgs = 0;
  unsigned cNamedArgs = 0;
};

struct ExcepInfo {
  std::uint16_t wCode = 0;
  QString bstrSource;
  QString bstrDescription;
  QString bstrHelpFile;
  std::uint32_t dwHelpContext = 0;
  HRESULT scode = S_OK;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(unsigned *count) = 0;
  virtual HRESULT GetTypeInfo(unsigned index, LCID lcid, ITypeInfo **info) = 0;
  // names[0] is the member, the others its parameters (ids 0, 1, ...).
  virtual HRESULT GetIDsOfNames(const IID &iid, const QString *names,
                                unsigned count, LCID lcid, DISPID *ids) = 0;
  // A failure of the member itself comes back as DISP_E_EXCEPTION with its
  // status code and text in excepInfo; argErr names the argument (as an
  // index into rgvarg) that could not be converted.
  virtual HRESULT Invoke(DISPID member, const IID &iid, LCID lcid,
                         std::uint16_t flags, DispParams *params,
                         Variant *result, ExcepInfo *excepInfo,
                         unsigned *argErr) = 0;

protected:
  ~IDispatch() = default;
};

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID *iid) = 0;
  virtual HRESULT
  GetConnectionPointContainer(IConnectionPointContainer **container) = 0;
  virtual HRESULT Advise(IUnknown *sink, std::uint32_t *cookie) = 0;
  virtual HRESULT Unadvise(std::uint32_t cookie) = 0;

protected:
  ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT FindConnectionPoint(const IID &iid,
                                      IConnectionPoint **point) = 0;

protected:
  ~IConnectionPointContainer() = default;
};

// Hosting a control in a Qt window: the object's widget, and placing it in
// a parent window (the control shows itself there).
inline constexpr IID IID_IControlWidget{
    0xE4D65819,
    0x16B5,
    0x4436,
    {0x84, 0x2F, 0x13, 0xA3, 0xB8, 0xFD, 0x22, 0x82}};
struct IControlWidget : IUnknown {
  virtual QWidget *Widget() = 0;
  virtual HRESULT Site(QWidget *parent, int x, int y) = 0;

protected:
  ~IControlWidget() = default;
};

// Signatures of the four library entry points, for hosts that look them up.
using DllGetClassObjectFn = HRESULT (*)(const CLSID *, const IID *, void **);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

} // namespace kurvolin::com

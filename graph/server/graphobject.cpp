#include "graph/server/graphobject.h"

#include "graph/com/errorinfo.h"
#include "graph/grapherrors.h"
#include "graph/server/embedded.h"

#include <QApplication>
#include <QThread>
#include <array>
#include <new>

namespace kurvolin::server {

using namespace com;

std::atomic<int> &objectCount() {
  static std::atomic<int> n{0};
  return n;
}

std::atomic<int> &lockCount() {
  static std::atomic<int> n{0};
  return n;
}

namespace {

// No exception may leave an interface call: bad_alloc and the like become
// status codes.
template <typename F> HRESULT guarded(F &&f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

class GraphTypeInfo final : public ITypeInfo {
public:
  GraphTypeInfo() { ++objectCount(); }
  HRESULT QueryInterface(const IID &iid, void **object) override {
    if (!object)
      return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
      *object = static_cast<ITypeInfo *>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    const std::uint32_t left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT GetDescription(const TypeDescription **description) override {
    if (!description)
      return E_POINTER;
    *description = &graphInterface();
    return S_OK;
  }

private:
  ~GraphTypeInfo() { --objectCount(); }
  std::atomic<std::uint32_t> refs_{1};
};

HRESULT disconnected() {
  setErrorInfo(RPC_E_DISCONNECTED, QStringLiteral("Kurvolin"),
               QStringLiteral("The control has ended"));
  return RPC_E_DISCONNECTED;
}

} // namespace

// Event source ------------------------------------------------------------

EventPoint::~EventPoint() {
  for (auto &[cookie, sink] : sinks_)
    sink->Release();
}

HRESULT EventPoint::QueryInterface(const IID &iid, void **object) {
  if (!object)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint *>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The connection point lives inside its control's object and keeps it.
std::uint32_t EventPoint::AddRef() { return owner_.AddRef(); }
std::uint32_t EventPoint::Release() { return owner_.Release(); }

HRESULT EventPoint::GetConnectionInterface(IID *iid) {
  if (!iid)
    return E_POINTER;
  *iid = DIID___Graph;
  return S_OK;
}

HRESULT
EventPoint::GetConnectionPointContainer(IConnectionPointContainer **container) {
  if (!container)
    return E_POINTER;
  return owner_.QueryInterface(IID_IConnectionPointContainer,
                               reinterpret_cast<void **>(container));
}

HRESULT EventPoint::Advise(IUnknown *sink, std::uint32_t *cookie) {
  return guarded([&] {
    if (!sink || !cookie)
      return E_POINTER;
    *cookie = 0;
    // The sink must take the event interface (or dispatch calls in
    // general); it will never be called, since __Graph has no members.
    IUnknown *events = nullptr;
    if (FAILED(sink->QueryInterface(DIID___Graph,
                                    reinterpret_cast<void **>(&events))) &&
        FAILED(sink->QueryInterface(IID_IDispatch,
                                    reinterpret_cast<void **>(&events))))
      return CONNECT_E_CANNOTCONNECT;
    *cookie = nextCookie_++;
    sinks_.emplace(*cookie, events);
    return S_OK;
  });
}

HRESULT EventPoint::Unadvise(std::uint32_t cookie) {
  const auto it = sinks_.find(cookie);
  if (it == sinks_.end())
    return CONNECT_E_NOCONNECTION;
  IUnknown *sink = it->second;
  sinks_.erase(it);
  sink->Release();
  return S_OK;
}

// The control's object ----------------------------------------------------

GraphObject::GraphObject()
    : thread_(std::this_thread::get_id()), graph_(new Graph()), events_(*this) {
  ++objectCount();
}

GraphObject::~GraphObject() {
  // The end of the control (its colours are saved) comes with the end of
  // its last reference, unless its host window has ended it before.
  if (graph_) {
    if (std::this_thread::get_id() == thread_)
      delete graph_.data();
    else
      graph_->deleteLater();
  }
  --objectCount();
}

HRESULT GraphObject::create(const IID &iid, void **object) {
  return guarded([&] {
    GraphObject *created = new GraphObject();
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
  });
}

HRESULT GraphObject::QueryInterface(const IID &iid, void **object) {
  if (!object)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID__Graph)
    *object = static_cast<_Graph *>(this);
  else if (iid == IID_IControlWidget)
    *object = static_cast<IControlWidget *>(this);
  else if (iid == IID_IConnectionPointContainer)
    *object = static_cast<IConnectionPointContainer *>(this);
  else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

std::uint32_t GraphObject::AddRef() { return ++refs_; }

std::uint32_t GraphObject::Release() {
  const std::uint32_t left = --refs_;
  if (left == 0)
    delete this;
  return left;
}

HRESULT GraphObject::usable() const {
  if (std::this_thread::get_id() != thread_)
    return wrongThread();
  if (!graph_)
    return disconnected();
  return S_OK;
}

// Dispatch ------------------------------------------------------------------

HRESULT GraphObject::GetTypeInfoCount(unsigned *count) {
  if (!count)
    return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT GraphObject::GetTypeInfo(unsigned index, LCID, ITypeInfo **info) {
  return guarded([&] {
    if (!info)
      return E_POINTER;
    *info = nullptr;
    if (index != 0)
      return DISP_E_BADINDEX;
    *info = new GraphTypeInfo();
    return S_OK;
  });
}

HRESULT GraphObject::GetIDsOfNames(const IID &iid, const QString *names,
                                   unsigned count, LCID, DISPID *ids) {
  if (!names || !ids || count == 0)
    return E_POINTER;
  if (iid != IID_NULL)
    return DISP_E_UNKNOWNINTERFACE;
  constexpr DISPID Unknown = -1;
  for (unsigned k = 0; k < count; ++k)
    ids[k] = Unknown;
  const MethodDescription *m = graphInterface().method(names[0]);
  if (!m)
    return DISP_E_UNKNOWNNAME;
  ids[0] = m->id;
  HRESULT hr = S_OK;
  for (unsigned k = 1; k < count; ++k) {
    for (std::size_t p = 0; p < m->params.size(); ++p)
      if (m->params[p].name.compare(names[k], Qt::CaseInsensitive) == 0)
        ids[k] = static_cast<DISPID>(p);
    if (ids[k] == Unknown)
      hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT GraphObject::Invoke(DISPID member, const IID &iid, LCID,
                            std::uint16_t flags, DispParams *params,
                            Variant *result, ExcepInfo *excepInfo,
                            unsigned *argErr) {
  return guarded([&] {
    if (iid != IID_NULL)
      return DISP_E_UNKNOWNINTERFACE;
    if (const HRESULT hr = usable(); FAILED(hr))
      return hr;
    const MethodDescription *m = graphInterface().method(member);
    if (!m || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
      return DISP_E_MEMBERNOTFOUND;
    const DispParams none;
    const DispParams &p = params ? *params : none;
    if (p.cNamedArgs > 0)
      return DISP_E_NONAMEDARGS;
    if (p.cArgs != m->params.size() || (p.cArgs > 0 && !p.rgvarg))
      return DISP_E_BADPARAMCOUNT;
    // Each argument converted to its declared type; the arguments stand
    // in reverse order.
    std::array<Variant, 4> args;
    if (p.cArgs > args.size())
      return DISP_E_BADPARAMCOUNT;
    for (unsigned k = 0; k < p.cArgs; ++k) {
      const unsigned at = p.cArgs - 1 - k;
      const HRESULT hr = changeType(p.rgvarg[at], m->params[k].type, args[k]);
      if (FAILED(hr)) {
        if (argErr)
          *argErr = at;
        return hr;
      }
    }
    clearErrorInfo();
    Variant out;
    const HRESULT hr = call(member, args.data(), out);
    if (FAILED(hr)) {
      if (excepInfo) {
        const ErrorInfo e = errorInfo();
        *excepInfo = ExcepInfo();
        excepInfo->scode = hr;
        excepInfo->bstrSource = QStringLiteral("Kurvolin");
        excepInfo->bstrDescription =
            e.code == hr ? e.description
                         : QStringLiteral("Automation error 0x%1")
                               .arg(static_cast<std::uint32_t>(hr), 8, 16,
                                    QLatin1Char('0'));
      }
      return DISP_E_EXCEPTION;
    }
    if (result)
      *result = out;
    return S_OK;
  });
}

HRESULT GraphObject::call(DISPID member, Variant *a, Variant &result) {
  switch (member) {
  case dispid::GetLineBackColor:
    return GetLineBackColor(a[0].bVal, &result);
  case dispid::Update: {
    double v = a[0].dblVal;
    std::uint8_t i = a[1].bVal;
    return Update(&v, &i);
  }
  case dispid::Update_FrameText: {
    QString t = a[0].bstrVal;
    return Update_FrameText(&t);
  }
  case dispid::Update_Background:
    return Update_Background(a[0].lVal, a[1].bVal);
  case dispid::DrawPoint:
    return DrawPoint(a[0].iVal, a[1].bVal, a[2].lVal);
  case dispid::FileExists: {
    std::int16_t exists = VARIANT_FALSE;
    const HRESULT hr = FileExists(a[0].bstrVal, &exists);
    if (SUCCEEDED(hr))
      result = Variant::boolean(exists != VARIANT_FALSE);
    return hr;
  }
  case dispid::Init:
    return Init(a[0].bstrVal);
  case dispid::Refreshs:
    return Refreshs(a[0].iVal);
  case dispid::Update_LabelLine: {
    QString t = a[0].bstrVal;
    std::uint8_t i = a[1].bVal;
    return Update_LabelLine(&t, &i);
  }
  default:
    return DISP_E_MEMBERNOTFOUND;
  }
}

// _Graph, direct calls --------------------------------------------------------

HRESULT GraphObject::GetLineBackColor(std::uint8_t Idx, Variant *result) {
  return guarded([&] {
    const HRESULT hr = usable();
    return FAILED(hr) ? hr : graph_->GetLineBackColor(Idx, result);
  });
}

HRESULT GraphObject::Update(double *Valo, std::uint8_t *Index) {
  return guarded([&] {
    const HRESULT hr = usable();
    if (FAILED(hr))
      return hr;
    if (!Valo || !Index)
      return E_POINTER;
    return graph_->Update(*Valo, *Index);
  });
}

HRESULT GraphObject::Update_FrameText(QString *Txt) {
  return guarded([&] {
    const HRESULT hr = usable();
    if (FAILED(hr))
      return hr;
    if (!Txt)
      return E_POINTER;
    return graph_->Update_FrameText(*Txt);
  });
}

HRESULT GraphObject::Update_Background(std::int32_t Bgcolor, std::uint8_t Idx) {
  return guarded([&] {
    const HRESULT hr = usable();
    return FAILED(hr) ? hr : graph_->Update_Background(Bgcolor, Idx);
  });
}

HRESULT GraphObject::DrawPoint(std::int16_t NewY, std::uint8_t Index,
                               std::int32_t hPen) {
  return guarded([&] {
    const HRESULT hr = usable();
    return FAILED(hr) ? hr : graph_->DrawPoint(NewY, Index, hPen);
  });
}

HRESULT GraphObject::FileExists(const QString &sFile, std::int16_t *result) {
  return guarded([&] {
    const HRESULT hr = usable();
    return FAILED(hr) ? hr : graph_->FileExists(sFile, result);
  });
}

HRESULT GraphObject::Init(const QString &sFormName) {
  return guarded([&] {
    const HRESULT hr = usable();
    return FAILED(hr) ? hr : graph_->Init(sFormName);
  });
}

HRESULT GraphObject::Refreshs(std::int16_t counter) {
  return guarded([&] {
    const HRESULT hr = usable();
    return FAILED(hr) ? hr : graph_->Refreshs(counter);
  });
}

HRESULT GraphObject::Update_LabelLine(QString *Txt, std::uint8_t *Idx) {
  return guarded([&] {
    const HRESULT hr = usable();
    if (FAILED(hr))
      return hr;
    if (!Txt || !Idx)
      return E_POINTER;
    return graph_->Update_LabelLine(*Txt, *Idx);
  });
}

// Hosting -------------------------------------------------------------------

QWidget *GraphObject::Widget() {
  return std::this_thread::get_id() == thread_ ? graph_.data() : nullptr;
}

HRESULT GraphObject::Site(QWidget *parent, int x, int y) {
  return guarded([&] {
    const HRESULT hr = usable();
    if (FAILED(hr))
      return hr;
    graph_->setParent(parent);
    graph_->move(x, y);
    graph_->show();
    return S_OK;
  });
}

HRESULT GraphObject::FindConnectionPoint(const IID &iid,
                                         IConnectionPoint **point) {
  if (!point)
    return E_POINTER;
  *point = nullptr;
  if (iid != DIID___Graph)
    return CONNECT_E_NOCONNECTION;
  *point = &events_;
  events_.AddRef();
  return S_OK;
}

// Class factory
// ----------------------------------------------------------------

GraphFactory &GraphFactory::instance() {
  static GraphFactory factory;
  return factory;
}

HRESULT GraphFactory::QueryInterface(const IID &iid, void **object) {
  if (!object)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *object = static_cast<IClassFactory *>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT GraphFactory::CreateInstance(IUnknown *outer, const IID &iid,
                                     void **object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (outer)
    return CLASS_E_NOAGGREGATION;
  // A control is a widget: it needs the host's application object and
  // lives on its user-interface thread.
  if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
    return CO_E_NOTINITIALIZED;
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    return RPC_E_WRONG_THREAD;
  return GraphObject::create(iid, object);
}

HRESULT GraphFactory::LockServer(bool lock) {
  if (lock) {
    ++lockCount();
  } else {
    int n = lockCount().load();
    while (n > 0 && !lockCount().compare_exchange_weak(n, n - 1)) {
    }
  }
  return S_OK;
}

} // namespace kurvolin::server

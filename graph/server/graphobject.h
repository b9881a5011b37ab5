#pragma once
// The automation object of a Graph control: the dual interface _Graph
// (direct calls and dispatch by id), the hosting interface that places the
// control's widget, and the event source __Graph, which never fires.

#include "graph/Graph.h"
#include "graph/com/kurvolin.h"

#include <QPointer>
#include <atomic>
#include <map>
#include <thread>

namespace kurvolin::server {

// Objects of the library alive and locks of its class factory: while any
// is left the library must stay loaded.
std::atomic<int> &objectCount();
std::atomic<int> &lockCount();

class GraphObject;

class EventPoint final : public com::IConnectionPoint {
public:
  explicit EventPoint(GraphObject &owner) : owner_(owner) {}
  ~EventPoint();

  com::HRESULT QueryInterface(const com::IID &iid, void **object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  com::HRESULT GetConnectionInterface(com::IID *iid) override;
  com::HRESULT GetConnectionPointContainer(
      com::IConnectionPointContainer **container) override;
  com::HRESULT Advise(com::IUnknown *sink, std::uint32_t *cookie) override;
  com::HRESULT Unadvise(std::uint32_t cookie) override;

private:
  GraphObject &owner_;
  std::map<std::uint32_t, com::IUnknown *> sinks_;
  std::uint32_t nextCookie_ = 1;
};

class GraphObject final : public _Graph,
                          public com::IControlWidget,
                          public com::IConnectionPointContainer {
public:
  // A new control and its object, asked for the interface iid.
  static com::HRESULT create(const com::IID &iid, void **object);

  com::HRESULT QueryInterface(const com::IID &iid, void **object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  com::HRESULT GetTypeInfoCount(unsigned *count) override;
  com::HRESULT GetTypeInfo(unsigned index, com::LCID lcid,
                           com::ITypeInfo **info) override;
  com::HRESULT GetIDsOfNames(const com::IID &iid, const QString *names,
                             unsigned count, com::LCID lcid,
                             com::DISPID *ids) override;
  com::HRESULT Invoke(com::DISPID member, const com::IID &iid, com::LCID lcid,
                      std::uint16_t flags, com::DispParams *params,
                      com::Variant *result, com::ExcepInfo *excepInfo,
                      unsigned *argErr) override;

  com::HRESULT GetLineBackColor(std::uint8_t Idx,
                                com::Variant *result) override;
  com::HRESULT Update(double *Valo, std::uint8_t *Index) override;
  com::HRESULT Update_FrameText(QString *Txt) override;
  com::HRESULT Update_Background(std::int32_t Bgcolor,
                                 std::uint8_t Idx) override;
  com::HRESULT DrawPoint(std::int16_t NewY, std::uint8_t Index,
                         std::int32_t hPen) override;
  com::HRESULT FileExists(const QString &sFile, std::int16_t *result) override;
  com::HRESULT Init(const QString &sFormName) override;
  com::HRESULT Refreshs(std::int16_t counter) override;
  com::HRESULT Update_LabelLine(QString *Txt, std::uint8_t *Idx) override;

  QWidget *Widget() override;
  com::HRESULT Site(QWidget *parent, int x, int y) override;

  com::HRESULT FindConnectionPoint(const com::IID &iid,
                                   com::IConnectionPoint **point) override;

private:
  GraphObject();
  ~GraphObject();
  // S_OK when called on the control's thread while the control lives.
  com::HRESULT usable() const;
  com::HRESULT call(com::DISPID member, com::Variant *args,
                    com::Variant &result);

  std::atomic<std::uint32_t> refs_{1};
  std::thread::id thread_;
  QPointer<Graph> graph_;
  EventPoint events_;
};

class GraphFactory final : public com::IClassFactory {
public:
  static GraphFactory &instance();
  com::HRESULT QueryInterface(const com::IID &iid, void **object) override;
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  com::HRESULT CreateInstance(com::IUnknown *outer, const com::IID &iid,
                              void **object) override;
  com::HRESULT LockServer(bool lock) override;

private:
  GraphFactory() = default;
};

} // namespace kurvolin::server

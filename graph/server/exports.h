#pragma once
// The entry points of the control library, for callers that link it rather
// than look the names up after loading it.

#include "graph/com/comtypes.h"

extern "C" {
kurvolin::com::HRESULT DllRegisterServer();
kurvolin::com::HRESULT DllUnregisterServer();
kurvolin::com::HRESULT DllGetClassObject(const kurvolin::com::CLSID *clsid,
                                         const kurvolin::com::IID *iid,
                                         void **object);
kurvolin::com::HRESULT DllCanUnloadNow();
}

// The identity and lifetime of a component, apart from any outer object that
// aggregates it. Its first three slots have the shapes of IUnknown's, so a
// pointer to it can stand wherever an IUnknown is expected.
#pragma once

#include <unknwn.h>

namespace FRAMEWORKSDK {

struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
    virtual ~INonDelegatingUnknown() {}
};

// The same object seen through the slots of IUnknown.
inline IUnknown* AsUnknown(INonDelegatingUnknown* object) { return reinterpret_cast<IUnknown*>(object); }

}  // namespace FRAMEWORKSDK

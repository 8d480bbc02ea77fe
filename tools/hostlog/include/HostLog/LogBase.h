// What every host-side log object writes alike, once: the reserved slots of
// a log (a log that derives from LogBase writes only QueryInterface, AddRef,
// Release and Trace; the module never calls the reserved slots, and they say
// E_NOTIMPL should anything else), and the shape of QueryInterface for an
// object that answers with one interface pointer.
#pragma once

#include "AVPluginManager/AVComponentModule.h"

namespace hostlog {

// QueryInterface's whole answer: E_POINTER for a null ppv; object with a new
// reference when the identifier asked for is one it answers to (accepted);
// null and E_NOINTERFACE otherwise.
template <typename Interface>
HRESULT AnswerQueryInterface(Interface* object, bool accepted, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (!accepted) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    object->AddRef();
    *ppv = object;
    return S_OK;
}

class LogBase : public ILog {
public:
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }

protected:
    // A log is released through its own Release, never deleted as a LogBase.
    ~LogBase() = default;
};

}  // namespace hostlog

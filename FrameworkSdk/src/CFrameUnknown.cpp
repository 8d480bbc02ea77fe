#include "FrameworkSdk/CFrameUnknown.h"

namespace FRAMEWORKSDK {

const GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

HRESULT HandOutInterface(IUnknown* pInterface, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = pInterface;
    pInterface->AddRef();
    return S_OK;
}

CFrameUnknown::CFrameUnknown(const WCHAR* objectName, IUnknown* outer, IUnknown* host)
    : CFrameBaseObject(objectName),
      m_owner(outer != nullptr ? outer : AsUnknown(static_cast<INonDelegatingUnknown*>(this))),
      m_host(host) {}

HRESULT STDMETHODCALLTYPE CFrameUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (SameGuid(riid, kIidUnknown)) {
        return HandOutInterface(AsUnknown(static_cast<INonDelegatingUnknown*>(this)), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The count read back may already hold other threads' changes; it is only a
// hint, and never reported below 1 for a live object.
static ULONG ReportedCount(LONG count) { return static_cast<ULONG>(count) > 1 ? static_cast<ULONG>(count) : 1; }

ULONG STDMETHODCALLTYPE CFrameUnknown::NonDelegatingAddRef() {
    InterlockedIncrement(&m_refCount);
    return ReportedCount(m_refCount);
}

ULONG STDMETHODCALLTYPE CFrameUnknown::NonDelegatingRelease() {
    if (InterlockedDecrement(&m_refCount) == 0) {
        // Held at 1 while the destructor runs, so a reference taken and
        // dropped during destruction cannot start a second one.
        m_refCount = 1;
        delete this;
        return 0;
    }
    return ReportedCount(m_refCount);
}

}  // namespace FRAMEWORKSDK

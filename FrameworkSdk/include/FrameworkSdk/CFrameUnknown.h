// The reference-counted, aggregatable base of every component.
//
// Standing alone, a component's owner is its own INonDelegatingUnknown; inside
// an aggregate it is the outer object. Outward interfaces forward QueryInterface,
// AddRef and Release to the owner, so the aggregate answers as one object.
#pragma once

#include "FrameworkSdk/CFrameBaseObject.h"
#include "FrameworkSdk/INonDelegatingUnknown.h"

#include <cstring>

namespace FRAMEWORKSDK {

// Stores pInterface at ppv and takes one reference through its own AddRef slot.
HRESULT HandOutInterface(IUnknown* pInterface, void** ppv);

// True when the two identifiers are equal byte for byte. Inline: every
// QueryInterface and every probe of the registry index that meets a matching
// hash compares identifiers, and a call would cost more than the compare.
inline bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// {00000000-0000-0000-C000-000000000046}
extern const GUID kIidUnknown;

class CFrameUnknown : public INonDelegatingUnknown, public CFrameBaseObject {
public:
    CFrameUnknown(const WCHAR* objectName, IUnknown* outer, IUnknown* host);
    ~CFrameUnknown() override = default;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

protected:
    IUnknown* GetOwner() const { return m_owner; }
    IUnknown* GetHost() const { return m_host; }

private:
    IUnknown* m_owner;  // no reference held
    volatile LONG m_refCount = 0;
    IUnknown* m_host;  // no reference held
};

}  // namespace FRAMEWORKSDK

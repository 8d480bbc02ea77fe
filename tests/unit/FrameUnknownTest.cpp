// The reference-counted, aggregatable component base and the live-object count.
#include <gtest/gtest.h>

#include <atomic>

#include "FrameworkSdk/CFrameUnknown.h"

using FRAMEWORKSDK::AsUnknown;
using FRAMEWORKSDK::CFrameUnknown;
using FRAMEWORKSDK::HandOutInterface;
using FRAMEWORKSDK::INonDelegatingUnknown;
using FRAMEWORKSDK::LiveObjectCount;

namespace {

// A component with one outward interface, counting its destructions.
struct IProbe : IUnknown {};
const GUID kIidProbe = {0x1111AAAA, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

class CProbe : public IProbe, public CFrameUnknown {
public:
    CProbe(IUnknown* outer, int* destroyed) : CFrameUnknown(L"Probe", outer, nullptr), m_destroyed(destroyed) {}
    ~CProbe() override {
        // A reference taken and dropped while the destructor runs must not destroy again.
        if (reenter) {
            reentryAdd = NonDelegatingAddRef();
            reentryRelease = NonDelegatingRelease();
        }
        ++*m_destroyed;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv != nullptr && IsEqualGUID(riid, kIidProbe)) {
            return HandOutInterface(static_cast<IProbe*>(this), ppv);
        }
        return CFrameUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    bool reenter = false;
    static ULONG reentryAdd;
    static ULONG reentryRelease;

private:
    int* m_destroyed;
};
ULONG CProbe::reentryAdd = 0;
ULONG CProbe::reentryRelease = 0;

struct Outer : IUnknown {
    std::atomic<LONG> references{1};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
};

TEST(FrameUnknown, CountsUpAndDownAndTheLastReleaseDestroysOnce) {
    int destroyed = 0;
    LONG before = LiveObjectCount;
    CProbe* object = new CProbe(nullptr, &destroyed);
    object->reenter = true;
    INonDelegatingUnknown* probe = object;
    EXPECT_EQ(LiveObjectCount, before + 1);
    EXPECT_EQ(probe->NonDelegatingAddRef(), 1u);
    EXPECT_EQ(probe->NonDelegatingAddRef(), 2u);
    EXPECT_EQ(probe->NonDelegatingRelease(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(probe->NonDelegatingRelease(), 0u);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(CProbe::reentryAdd, 2u);
    EXPECT_EQ(CProbe::reentryRelease, 1u);
    EXPECT_EQ(LiveObjectCount, before);
}

TEST(FrameUnknown, LiveObjectCountFollowsEveryObject) {
    int destroyed = 0;
    LONG before = LiveObjectCount;
    INonDelegatingUnknown* a = new CProbe(nullptr, &destroyed);
    INonDelegatingUnknown* b = new CProbe(nullptr, &destroyed);
    EXPECT_EQ(LiveObjectCount, before + 2);
    delete a;
    EXPECT_EQ(LiveObjectCount, before + 1);
    delete b;
    EXPECT_EQ(LiveObjectCount, before);
}

TEST(FrameUnknown, QueryInterfaceForUnknownAndOthers) {
    int destroyed = 0;
    INonDelegatingUnknown* probe = new CProbe(nullptr, &destroyed);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(probe->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(probe->NonDelegatingQueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(probe));
    const GUID other = {0x9, 0x9, 0x9, {9, 9, 9, 9, 9, 9, 9, 9}};
    EXPECT_EQ(probe->NonDelegatingQueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(probe->NonDelegatingRelease(), 0u);  // the one reference the query took
    EXPECT_EQ(destroyed, 1);
}

TEST(FrameUnknown, StandingAloneOutwardReferencesCountOnTheObject) {
    int destroyed = 0;
    INonDelegatingUnknown* probe = new CProbe(nullptr, &destroyed);
    IProbe* outward = nullptr;
    ASSERT_EQ(probe->NonDelegatingQueryInterface(kIidProbe, reinterpret_cast<void**>(&outward)), S_OK);
    EXPECT_EQ(outward->AddRef(), 2u);
    EXPECT_EQ(outward->Release(), 1u);
    EXPECT_EQ(outward->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(FrameUnknown, InsideAnAggregateOutwardReferencesCountOnTheOuterObject) {
    int destroyed = 0;
    Outer outer;
    INonDelegatingUnknown* probe = new CProbe(&outer, &destroyed);
    IProbe* outward = nullptr;
    ASSERT_EQ(probe->NonDelegatingQueryInterface(kIidProbe, reinterpret_cast<void**>(&outward)), S_OK);
    EXPECT_EQ(outer.references.load(), 2);
    outward->AddRef();
    EXPECT_EQ(outer.references.load(), 3);
    outward->Release();
    outward->Release();
    EXPECT_EQ(outer.references.load(), 1);
    // The inner object's own count is apart from the outer one.
    EXPECT_EQ(probe->NonDelegatingAddRef(), 1u);
    EXPECT_EQ(outer.references.load(), 1);
    EXPECT_EQ(probe->NonDelegatingRelease(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(FrameUnknown, HandOutInterfaceRefusesANullTarget) {
    Outer outer;
    EXPECT_EQ(HandOutInterface(&outer, nullptr), E_POINTER);
    EXPECT_EQ(outer.references.load(), 1);
}

}  // namespace

// The reference-counted, aggregatable component base and the live-object
// count; standing alone and aggregated, for the base and both managers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "AVPluginManager/IAVPluginManager.h"
#include "manager/CAVPluginManager.h"
#include "CaseName.h"
#include "FrameworkSdk/CFrameUnknown.h"
#include "HostLog/LogBase.h"
#include "ModuleHost.h"
#include "TestModules.h"
#include "TestPaths.h"

using FRAMEWORKSDK::AsUnknown;
using FRAMEWORKSDK::CFrameUnknown;
using FRAMEWORKSDK::HandOutInterface;
using FRAMEWORKSDK::INonDelegatingUnknown;
using FRAMEWORKSDK::LiveObjectCount;

namespace {

// A component with one outward interface, counting its destructions.
struct IProbe : IUnknown {};
const GUID kIidProbe = {0x1111AAAA, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Carries two sets of reference methods. The outward three pass to GetOwner(), the outer object in
// an aggregate, while the non-delegating three work on the probe itself. A new probe holds no
// reference, so its creator must add one or query for one before releasing.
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
        // A null target falls through to the base, which answers E_POINTER.
        if (ppv != nullptr && IsEqualGUID(riid, kIidProbe)) {
            return HandOutInterface(static_cast<IProbe*>(this), ppv);
        }
        return CFrameUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // Off by default, so that probes destroyed in other tests leave the recorded results alone.
    bool reenter = false;
    // Static because the test reads these two results after the object that wrote them is gone.
    static ULONG reentryAdd;
    static ULONG reentryRelease;

private:
    // Belongs to the test and must outlive the probe, whose destructor writes through it.
    int* m_destroyed;
};
ULONG CProbe::reentryAdd = 0;
ULONG CProbe::reentryRelease = 0;

// Lives on the test's stack, so Release only counts and does not delete, even at zero.
struct Outer : IUnknown {
    std::atomic<LONG> references{1};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
};

TEST(FrameUnknown, CountsUpAndDownAndTheLastReleaseDestroysOnce) {
    int destroyed = 0;
    // The count covers the whole program, so the tests compare it with its value at the start
    // rather than with zero.
    LONG before = LiveObjectCount;
    CProbe* object = new CProbe(nullptr, &destroyed);
    object->reenter = true;
    INonDelegatingUnknown* probe = object;
    EXPECT_EQ(LiveObjectCount, before + 1);
    EXPECT_EQ(probe->NonDelegatingAddRef(), 1u);
    EXPECT_EQ(probe->NonDelegatingAddRef(), 2u);
    EXPECT_EQ(probe->NonDelegatingRelease(), 1u);
    EXPECT_EQ(destroyed, 0);
    // Destroys the object; neither pointer to it may be used from here on.
    EXPECT_EQ(probe->NonDelegatingRelease(), 0u);
    EXPECT_EQ(destroyed, 1);
    // During destruction the count stood at 1, so the add gave 2 and the release 1. Had it stood
    // at 0, that release would have reached 0 again and started a second destruction.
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
    // Deleted directly, with no reference ever taken: the live count follows construction and
    // destruction, not the reference count.
    delete a;
    EXPECT_EQ(LiveObjectCount, before + 1);
    delete b;
    EXPECT_EQ(LiveObjectCount, before);
}

TEST(FrameUnknown, QueryInterfaceForUnknownAndOthers) {
    int destroyed = 0;
    INonDelegatingUnknown* probe = new CProbe(nullptr, &destroyed);
    // A recognisable non-null start value, so that the checks below see what the query itself
    // wrote.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(probe->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(probe->NonDelegatingQueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(probe));
    const GUID other = {0x9, 0x9, 0x9, {9, 9, 9, 9, 9, 9, 9, 9}};
    EXPECT_EQ(probe->NonDelegatingQueryInterface(other, &out), E_NOINTERFACE);
    // A refused query must clear the target; otherwise out would still hold the pointer from the
    // successful query above.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(probe->NonDelegatingRelease(), 0u);  // the one reference the query took
    EXPECT_EQ(destroyed, 1);
}

// Standing alone and inside an aggregate, one table over three components:
// the base's own probe, the plugin manager made by the module's code in this
// program, and the plugin manager of the built DLL, created by class as a
// host creates it. Standing alone, an outward interface counts on the object
// and answers for it; inside an aggregate, it counts on and answers through
// the outer object, while the inner object's own unknown keeps its own count.
enum class Made { Probe, CoreManager, BuiltManager };

struct ComponentCase {
    const char* what;
    Made made;
};

// An outer object that answers every query itself and counts the calls the
// inner object forwards to it.
struct CountingOuter : IUnknown {
    std::atomic<LONG> references{1};
    std::atomic<int> queries{0};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        ++queries;
        return hostlog::AnswerQueryInterface(static_cast<IUnknown*>(this), true, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
};

class Component : public ::testing::TestWithParam<ComponentCase> {
protected:
    void SetUp() override {
        if (GetParam().made == Made::BuiltManager) {
            module.reset(new testing_support::LoadedModule(testing_support::BuiltModule(AVPM_MANAGER_DLL)));
            // A failed assertion in SetUp keeps the test body from running, so the tests may use
            // the module's functions without checking again.
            ASSERT_TRUE(module->ok());
        }
        // Read before Make runs, so that Alive can tell the core manager from objects that were
        // there before.
        objectsBefore = LiveObjectCount;
    }

    // The new object's own unknown with one reference, inside outer unless it is null.
    IUnknown* Make(IUnknown* outer) {
        switch (GetParam().made) {
            case Made::Probe: {
                INonDelegatingUnknown* probe = new CProbe(outer, &destroyed);
                // A new probe has no reference. This one makes it match the built manager, whose
                // create function returns its object with a reference already taken.
                probe->NonDelegatingAddRef();
                // Through the returned pointer, AddRef and Release count on the probe itself even
                // inside an aggregate; the outward interface would pass them to the outer object.
                return AsUnknown(probe);
            }
            case Made::CoreManager: {
                HRESULT result = E_FAIL;
                auto* manager = static_cast<INonDelegatingUnknown*>(
                    AVPluginManager::CAVPluginManager::CreateObject(outer, nullptr, &result));
                EXPECT_EQ(result, S_OK);
                manager->NonDelegatingAddRef();
                return AsUnknown(manager);
            }
            case Made::BuiltManager: {
                IUnknown* inner = nullptr;
                // Asks for IUnknown because COM allows no other interface when an object is
                // created inside an outer one: the creator needs the inner object's own unknown to
                // control its lifetime.
                EXPECT_EQ(module->Functions().pfnCreateInstance(&CLSID_AVPluginManager, &IID_IUnknown, outer, nullptr,
                                                                reinterpret_cast<void**>(&inner)),
                          S_OK);
                return inner;
            }
        }
        return nullptr;
    }
    const GUID& Outward() const { return GetParam().made == Made::Probe ? kIidProbe : IID_IAVPluginManager; }
    bool Alive() const {
        switch (GetParam().made) {
            case Made::Probe: return destroyed == 0;
            case Made::CoreManager: return LiveObjectCount > objectsBefore;
            // The DLL is asked about its own objects: S_FALSE means that it still has some and
            // cannot be unloaded.
            case Made::BuiltManager: return module->Functions().pfnCanUnloadNow() == S_FALSE;
        }
        return false;
    }
    // A manager's outward interface works as one.
    void Use(IUnknown* outward) {
        if (GetParam().made != Made::Probe) {
            EXPECT_EQ(static_cast<IAVPluginManager*>(outward)->GetPluginCount(), 0);
        }
    }

    // Set for the built manager alone. It keeps the DLL loaded until the fixture goes, after the
    // test body has released the objects whose code lies in it.
    std::unique_ptr<testing_support::LoadedModule> module;
    int destroyed = 0;
    LONG objectsBefore = 0;
};

TEST_P(Component, StandingAloneOutwardReferencesCountOnTheObject) {
    IUnknown* inner = Make(nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->QueryInterface(Outward(), nullptr), E_POINTER);
    IUnknown* outward = nullptr;
    // The count goes from Make's 1 to 2 here. The identity query makes it 3 and its release 2, and
    // the second outward query does the same, so a reference leaked or lost on the way shows in
    // the next returned number.
    ASSERT_EQ(inner->QueryInterface(Outward(), reinterpret_cast<void**>(&outward)), S_OK);
    Use(outward);
    IUnknown* identity = nullptr;
    ASSERT_EQ(outward->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // COM requires each query for IUnknown on one object to give the same pointer, whichever
    // interface is asked.
    EXPECT_EQ(identity, inner) << "the object's unknown is its identity";
    EXPECT_EQ(identity->Release(), 2u);
    IUnknown* again = nullptr;
    ASSERT_EQ(outward->QueryInterface(Outward(), reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, outward);
    EXPECT_EQ(again->Release(), 2u);
    void* none = reinterpret_cast<void*>(0x1);
    // A real interface that none of the three components offers; the target starts non-null to
    // show that the refusal clears it.
    EXPECT_EQ(outward->QueryInterface(IID_ILogFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(outward->AddRef(), 3u);
    EXPECT_EQ(outward->Release(), 2u);
    // Gives back the outward query's reference. The 1 that remains is Make's, so the object must
    // still be alive.
    EXPECT_EQ(outward->Release(), 1u);
    EXPECT_TRUE(Alive());
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_FALSE(Alive()) << "the last release did not destroy the object";
}

TEST_P(Component, InsideAnAggregateOutwardReferencesCountOnTheOuterObject) {
    CountingOuter outer;
    IUnknown* inner = Make(&outer);
    ASSERT_NE(inner, nullptr);
    // An inner object that held a reference on its outer one would form a cycle, and neither would
    // ever be destroyed.
    EXPECT_EQ(outer.references.load(), 1) << "creation took a reference on the outer object";
    IUnknown* outward = nullptr;
    ASSERT_EQ(inner->QueryInterface(Outward(), reinterpret_cast<void**>(&outward)), S_OK);
    EXPECT_EQ(outer.references.load(), 2) << "the handed-out reference counts on the outer object";
    Use(outward);
    outward->AddRef();
    EXPECT_EQ(outer.references.load(), 3);
    outward->Release();
    // The two releases give back the AddRef above and the reference of the query, taking the outer
    // count from 3 to 1.
    outward->Release();
    EXPECT_EQ(outer.references.load(), 1);
    void* answer = nullptr;
    // The outward pointer is still usable, because the inner object lives on the reference held
    // through inner and not on the outer count.
    EXPECT_EQ(outward->QueryInterface(Outward(), &answer), S_OK);
    EXPECT_EQ(answer, static_cast<IUnknown*>(&outer)) << "the outer object answers";
    // Just the outward query reached the outer object; the earlier one through inner was answered
    // by the inner object itself.
    EXPECT_EQ(outer.queries.load(), 1);
    // Gives back the reference that the answered query took, so that the later checks expect 1
    // again.
    outer.Release();

    // The inner object's own count is apart from the outer one.
    EXPECT_EQ(inner->AddRef(), 2u);
    EXPECT_EQ(inner->Release(), 1u);
    EXPECT_EQ(outer.references.load(), 1);
    EXPECT_TRUE(Alive());
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_FALSE(Alive()) << "the last release of the inner unknown did not destroy it";
    // Destroying the inner object must not release the outer one, on which it took no reference of
    // its own.
    EXPECT_EQ(outer.references.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Components, Component,
                         ::testing::Values(ComponentCase{"Probe", Made::Probe},
                                           ComponentCase{"CoreManager", Made::CoreManager},
                                           ComponentCase{"BuiltManager", Made::BuiltManager}),
                         testing_support::CaseName);

TEST(FrameUnknown, HandOutInterfaceRefusesANullTarget) {
    Outer outer;
    EXPECT_EQ(HandOutInterface(&outer, nullptr), E_POINTER);
    // The null target is refused before a reference is added; one added here would have no pointer
    // through which to give it back.
    EXPECT_EQ(outer.references.load(), 1);
}

}  // namespace

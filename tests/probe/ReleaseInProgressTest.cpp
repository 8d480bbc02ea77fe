// A host may let go of its last reference to the manager from the progress
// function: the scan runs to its end on a manager that is still there, and
// the manager goes once InitPlugins (or Rescan) returns. Standing alone and
// inside an aggregate, whose outer object is what the host holds; in the
// default scan, with the cache and isolated.
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "CaseName.h"
#include "ProbeModules.h"

using namespace cache_tests;

namespace {

// {00000000-0000-0000-C000-000000000046}
const GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const wchar_t kDestructionLine[] = L"Destruction AVPluginManager Component.";

// A host's object that aggregates the manager: it answers for the manager's
// interfaces through the inner object and releases it when its own count ends.
class Outer final : public IUnknown {
public:
    explicit Outer(bool* gone) : m_gone(gone) {}
    void Hold(IUnknown* inner) { m_inner = inner; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, kIidUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_inner->QueryInterface(riid, ppv);  // the inner's own, non-delegating answer
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&m_references);
        if (left == 0) {
            if (m_inner != nullptr) m_inner->Release();
            *m_gone = true;
            delete this;
        }
        return static_cast<ULONG>(left);
    }

private:
    virtual ~Outer() = default;
    LONG m_references = 1;
    IUnknown* m_inner = nullptr;
    bool* m_gone;
};

struct Case {
    const char* what;
    DWORD flags;
    bool aggregated;
    bool rescan;  // the last reference goes in Rescan's progress function, not InitPlugins'
};
void PrintTo(const Case& test, std::ostream* out) { *out << test.what; }

const Case kCases[] = {
    {"Default", 0, false, false},
    {"Cached", AVSCAN_CACHE, false, false},
    {"Isolated", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, false, false},
    {"DefaultAggregated", 0, true, false},
    {"CachedAggregated", AVSCAN_CACHE, true, false},
    {"IsolatedAggregated", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, true, false},
    {"DefaultRescan", 0, false, true},
    {"IsolatedAggregatedRescan", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, true, true},
};

// The progress function of the host: once armed, it lets go of the host's
// last reference at the first module's start, and at every event after
// that notes whether the manager is still there.
struct LettingGo {
    hostlog::LogHost* log = nullptr;
    ModuleCanUnloadNowFn canUnloadNow = nullptr;
    IAVPluginManager3* reference = nullptr;  // the host's only one
    const bool* outerGone = nullptr;         // inside an aggregate: whether the outer object went
    bool armed = false;
    bool released = false;
    int eventsAfter = 0;
    int goneDuringScan = 0;  // events after the release that found the manager (or its aggregate) destroyed
    DWORD lastEvent = 0;

    static DWORD STDMETHODCALLTYPE Call(void* context, const AVScanProgress* progress) {
        LettingGo& self = *static_cast<LettingGo*>(context);
        self.lastEvent = progress->event;
        if (!self.armed) return AVSCANCB_CONTINUE;
        if (self.released) {
            ++self.eventsAfter;
            if (LinesContaining(self.log->Lines(), kDestructionLine) != 0 || self.canUnloadNow() == S_OK ||
                *self.outerGone) {
                ++self.goneDuringScan;
            }
        } else if (progress->event == AVSCANEV_MODULE_START) {
            self.released = true;
            self.reference->Release();
            self.reference = nullptr;
        }
        return AVSCANCB_CONTINUE;
    }
};

class ReleaseInProgress : public CacheFixture, public testing::WithParamInterface<Case> {
protected:
    // A manager of the built module with one reference, the host's, through
    // its third interface; inside an aggregate when asked.
    IAVPluginManager3* Make(bool aggregated, bool* outerGone) {
        const ModuleFunctionTable& functions = manager.Module().Functions();
        IAVPluginManager3* third = nullptr;
        if (!aggregated) {
            IAVPluginManager* first = manager.Module().CreateManager(host.AsHost());
            if (first == nullptr) return nullptr;
            EXPECT_EQ(first->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
            first->Release();
            return third;
        }
        Outer* outer = new Outer(outerGone);
        void* inner = nullptr;
        EXPECT_EQ(functions.pfnCreateInstance(&CLSID_AVPluginManager, &kIidUnknown, outer, host.AsHost(), &inner),
                  S_OK);
        if (inner == nullptr) {
            outer->Release();
            return nullptr;
        }
        outer->Hold(static_cast<IUnknown*>(inner));
        EXPECT_EQ(outer->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
        outer->Release();  // the host keeps the third interface alone, which counts on the outer object
        EXPECT_FALSE(*outerGone);
        return third;
    }
};

TEST_P(ReleaseInProgress, TheScanEndsOnALiveManagerThatGoesWhenTheCallReturns) {
    const Case& test = GetParam();
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_B.dll");
    const ModuleCanUnloadNowFn canUnloadNow = manager.Module().Functions().pfnCanUnloadNow;
    manager.Reset();  // the fixture's own manager would count as a live object
    ASSERT_EQ(canUnloadNow(), S_OK);

    bool outerGone = false;
    IAVPluginManager3* third = Make(test.aggregated, &outerGone);
    ASSERT_NE(third, nullptr);
    LettingGo progress;
    progress.log = &host;
    progress.canUnloadNow = canUnloadNow;
    progress.reference = third;
    progress.outerGone = &outerGone;
    progress.armed = !test.rescan;
    const std::wstring cacheFile = CacheFile();
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = test.flags;
    options.cacheFile = (test.flags & AVSCAN_CACHE) != 0 ? cacheFile.c_str() : nullptr;
    options.progress = &LettingGo::Call;
    options.progressContext = &progress;
    ASSERT_EQ(third->SetScanOptions(&options), S_OK);
    host.ClearLines();

    HRESULT hr = third->InitPlugins(tree.Root().c_str());
    if (test.rescan) {
        ASSERT_EQ(hr, S_OK);
        ASSERT_FALSE(progress.released);
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_C.dll");
        progress.armed = true;
        hr = third->Rescan();
    }
    // From here on the host holds nothing of the manager.
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(progress.released) << "the progress function was not called at a module's start";
    EXPECT_GE(progress.eventsAfter, 2) << "the scan stopped telling the host after the release";
    EXPECT_EQ(progress.lastEvent, static_cast<DWORD>(AVSCANEV_END));
    EXPECT_EQ(progress.goneDuringScan, 0) << "the manager was destroyed while its scan ran";
    EXPECT_EQ(LinesContaining(host.Lines(), kDestructionLine), 1) << "the manager did not go when the call returned";
    EXPECT_EQ(canUnloadNow(), S_OK) << "an object of the manager's outlived its last reference";
    EXPECT_EQ(outerGone, test.aggregated);
}

INSTANTIATE_TEST_SUITE_P(Progress, ReleaseInProgress, testing::ValuesIn(kCases), testing_support::CaseName);

}  // namespace

// Lack of memory with the cache on: every allocation of a cold cached scan
// (which writes the file), of a warm scan that loads on use, and of a
// deferred module's first use is made to fail in turn. After each run: no
// crash, the lock free, the registry a leading-order part of the full one,
// the file valid or untouched, and once the manager is gone every block
// given back. The module's code is linked in so its allocations can fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "AllocHook/AllocationHook.h"
#include "CacheTestSupport.h"
#include "CoreManager.h"
#include "LockProbe.h"
#include "Reliability.h"

using namespace cache_tests;
using namespace allochook;
using testing_support::ManagerHandle;
using testing_support::ManagerTest;

namespace {

constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;

// Whether part holds names of full in full's order (a scan that lost records, never one out of place).
bool InOrderWithin(const std::vector<std::wstring>& part, const std::vector<std::wstring>& full) {
    size_t next = 0;
    for (const std::wstring& name : part) {
        while (next < full.size() && full[next] != name) {
            ++next;
        }
        if (next == full.size()) {
            return false;
        }
        ++next;
    }
    return true;
}

class CacheWithoutMemory : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        if (HasFatalFailure()) return;
        manager.Reset();
        tree.MakeDir(L"plugins\\sub");
        LayPlugin(tree, L"plugins\\AVPlugin_A.dll", ModuleWith(3, 91));
        LayPlugin(tree, L"plugins\\sub\\AVPlugin_B.dll", ModuleWith(2, 92));
        tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"plugins\\AVPlugin_Refused.dll");
        root = tree.Path(L"plugins\\");
        cacheFile = tree.Path(L"plugins.cache");
        ManagerHandle reference(host.AsHost());
        reference->InitPlugins(root.c_str());
        full = testing_support::RegistryNames(reference.Interface());
        ASSERT_EQ(full.size(), 5u);
    }

    // A fresh manager of the module's code with the cache options set.
    void Make(ManagerHandle& made) {
        made.Create(host.AsHost());
        ASSERT_EQ(SetOptions(made.object, kWarm, cacheFile), S_OK);
    }

    // Runs step with the nth allocation failing, for n = 1, 2, ... until a
    // run no longer reaches the failure; check looks at each run.
    template <typename Prepare, typename Step, typename Check>
    void EveryAllocation(Prepare prepare, Step step, Check check) {
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth));
            long before = OutstandingNothrowBlocks();
            bool happened = false;
            {
                ManagerHandle made;
                prepare(made);
                if (HasFatalFailure()) return;
                {
                    AllocationFailure failure(nth);
                    step(made);
                    happened = failure.Happened();
                }
                EXPECT_TRUE(testing_support::LockIsFree(made.Interface()));
                check(made);
            }
            EXPECT_EQ(OutstandingNothrowBlocks(), before) << "blocks kept after the manager was destroyed";
            if (!happened) {
                EXPECT_GT(nth, 5) << "the step made too few allocations to be tested";
                return;
            }
        }
    }

    std::wstring root;
    std::wstring cacheFile;
    std::vector<std::wstring> full;
};

TEST_F(CacheWithoutMemory, AColdScanThatWritesTheFile) {
    EveryAllocation(
        [&](ManagerHandle& made) {
            DeleteFileW(cacheFile.c_str());
            Make(made);
        },
        [&](ManagerHandle& made) { made->InitPlugins(root.c_str()); },
        [&](ManagerHandle& made) {
            EXPECT_TRUE(InOrderWithin(testing_support::RegistryNames(made.Interface()), full));
            DWORD attributes = GetFileAttributesW(cacheFile.c_str());
            EXPECT_TRUE(attributes == INVALID_FILE_ATTRIBUTES || CacheFileValid(cacheFile));
        });
}

TEST_F(CacheWithoutMemory, AWarmScanThatLoadsOnUse) {
    {
        ManagerHandle cold;
        Make(cold);
        cold->InitPlugins(root.c_str());
    }
    const std::string valid = ReadBytes(cacheFile);
    ASSERT_TRUE(CacheFileValid(cacheFile));
    EveryAllocation(
        [&](ManagerHandle& made) {
            ASSERT_TRUE(WriteBytes(cacheFile, valid));
            Make(made);
        },
        [&](ManagerHandle& made) { made->InitPlugins(root.c_str()); },
        [&](ManagerHandle& made) {
            EXPECT_TRUE(InOrderWithin(testing_support::RegistryNames(made.Interface()), full));
            EXPECT_TRUE(CacheFileValid(cacheFile));
            // What did register can be used.
            for (LONG i = 0; i < made->GetPluginCount(); ++i) {
                AVPluginDesc desc;
                ASSERT_EQ(made->GetPluginInfo(i, &desc), S_OK);
                IAVPlugin* plugin = nullptr;
                HRESULT hr = made->CreatePlugin(&desc.guid, 0, &plugin);
                EXPECT_EQ(hr, S_OK) << reliability::Utf8(desc.name);
                if (SUCCEEDED(hr)) made->ReleasePlugin(plugin);
            }
        });
}

TEST_F(CacheWithoutMemory, TheFirstUseOfADeferredModule) {
    {
        ManagerHandle cold;
        Make(cold);
        cold->InitPlugins(root.c_str());
    }
    const GUID id = PluginGuid(91, 1);
    HRESULT result = S_OK;
    EveryAllocation(
        [&](ManagerHandle& made) {
            Make(made);
            made->InitPlugins(root.c_str());
            ASSERT_EQ(Statuses(made.object)[0].state, AVMODULE_DEFERRED);
        },
        [&](ManagerHandle& made) {
            IAVPlugin* plugin = nullptr;
            result = made->CreatePlugin(&id, 0, &plugin);
            if (SUCCEEDED(result)) made->ReleasePlugin(plugin);
        },
        [&](ManagerHandle& made) {
            EXPECT_TRUE(result == S_OK || result == E_OUTOFMEMORY) << std::hex << result;
            EXPECT_EQ(testing_support::RegistryNames(made.Interface()), full) << "first use changes no position";
            // Whatever failed, the plugin can be made now.
            IAVPlugin* plugin = nullptr;
            EXPECT_EQ(made->CreatePlugin(&id, 0, &plugin), S_OK);
            if (plugin != nullptr) made->ReleasePlugin(plugin);
        });
}

}  // namespace

namespace {

// An outer object that answers every query with itself and counts references.
struct Outer : IUnknown {
    LONG references = 1;
    int queries = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        ++queries;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
};

TEST_F(ManagerTest, InsideAnAggregateTheSecondInterfaceAnswersThroughTheOuterObject) {
    Outer outer;
    {
        ManagerHandle inner(host.AsHost(), &outer);
        IAVPluginManager2* second = nullptr;
        ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second)), S_OK);
        EXPECT_EQ(second, static_cast<IAVPluginManager2*>(inner.object));
        EXPECT_EQ(outer.references, 2) << "the reference handed out counts on the outer object";
        void* answer = nullptr;
        EXPECT_EQ(second->QueryInterface(IID_IAVPluginManager, &answer), S_OK);
        EXPECT_EQ(answer, static_cast<IUnknown*>(&outer));
        EXPECT_EQ(outer.queries, 1);
        outer.Release();
        second->Release();
        EXPECT_EQ(outer.references, 1);
        IAVPluginManager* first = nullptr;
        ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IAVPluginManager, reinterpret_cast<void**>(&first)), S_OK);
        EXPECT_EQ(static_cast<IAVPluginManager*>(second), first) << "one object, the second interface extending the first";
        first->Release();
    }
    EXPECT_EQ(outer.references, 1);
}

}  // namespace

namespace {

TEST_F(ManagerTest, InsideAnAggregateTheThirdInterfaceAnswersThroughTheOuterObject) {
    Outer outer;
    {
        ManagerHandle inner(host.AsHost(), &outer);
        IAVPluginManager3* third = nullptr;
        ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
        EXPECT_EQ(third, static_cast<IAVPluginManager3*>(inner.object));
        EXPECT_EQ(outer.references, 2) << "the reference handed out counts on the outer object";
        void* answer = nullptr;
        EXPECT_EQ(third->QueryInterface(IID_IAVPluginManager2, &answer), S_OK);
        EXPECT_EQ(answer, static_cast<IUnknown*>(&outer));
        EXPECT_EQ(outer.queries, 1);
        outer.Release();
        third->Release();
        EXPECT_EQ(outer.references, 1);
    }
    EXPECT_EQ(outer.references, 1);
}

}  // namespace

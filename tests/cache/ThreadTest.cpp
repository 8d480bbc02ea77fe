// Eight threads make and release instances of deferred plugins of many
// modules, so that first uses race each other, while another thread has
// other managers scan another tree (holding the scan lock and their own
// locks meanwhile). Nothing deadlocks (each wait bounded), every call
// succeeds, and each module is loaded exactly once.
//
// A host that reads the counts and the module list from another thread
// while InitPlugins runs sees the modules settled so far: the counts never
// go down, and every index below the module count has its final status.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <map>

#include "CacheTestSupport.h"
#include "Reliability.h"

using namespace cache_tests;
using reliability::EventCount;

namespace {

// With two plugins a module this makes 32 identifiers, so the workers ask for 8 * 40 * 32 = 10240
// instances in all.
constexpr int kModules = 16;
constexpr int kThreads = 8;
constexpr int kRounds = 40;

// The manager is borrowed from the test, and ids is filled before the threads start and only read
// by them, so just the two counters need to be atomic.
struct Shared {
    IAVPluginManager2* manager = nullptr;
    std::vector<GUID> ids;
    std::atomic<long> failures{0};
    std::atomic<long> creations{0};
};

struct Worker {
    Shared* shared;
    int number;
};

DWORD WINAPI CreateAndRelease(void* parameter) {
    Worker* worker = static_cast<Worker*>(parameter);
    Shared& shared = *worker->shared;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < shared.ids.size(); ++k) {
            // The offset starts each worker on another module: worker 1 begins at index 5, worker
            // 7 at 35 % 32 = 3. Two neighbouring identifiers share a module, so later steps of one
            // round meet the first uses of other workers.
            const GUID& id = shared.ids[(k + static_cast<size_t>(worker->number) * 5) % shared.ids.size()];
            IAVPlugin* plugin = nullptr;
            if (shared.manager->CreatePlugin(&id, 0, &plugin) != S_OK) {
                ++shared.failures;
                // Nothing was made, so there is nothing to release.
                continue;
            }
            ++shared.creations;
            if (shared.manager->ReleasePlugin(plugin) != S_OK) {
                ++shared.failures;
            }
        }
    }
    return 0;
}

// Module and host are borrowed, so both must outlive the thread.
struct OtherScans {
    const testing_support::LoadedModule* module;
    IUnknown* host;
    std::wstring root;
    std::wstring cacheFile;
    std::atomic<long> scans{0};
};

DWORD WINAPI ScanOtherTree(void* parameter) {
    OtherScans* other = static_cast<OtherScans*>(parameter);
    for (int i = 0; i < 6; ++i) {
        // A new manager for each pass, made from the same loaded DLL as the one the workers use.
        Scanned scanned(*other->module, other->host);
        // Every other scan with a cache of its own, so its loads are marked and its file written.
        if (i % 2 == 1) {
            SetOptions(scanned.Get(), AVSCAN_CACHE, other->cacheFile);
        }
        scanned->InitPlugins(other->root.c_str());
        ++other->scans;
    }
    return 0;
}

class CacheThreads : public CacheFixture {};

TEST_F(CacheThreads, FirstUsesOnManyThreadsWhileAnotherManagerScansLoadEachModuleOnce) {
    Shared shared;
    std::vector<std::wstring> names;
    tree.MakeDir(L"used\\sub");
    for (int i = 0; i < kModules; ++i) {
        std::wstring name = L"AVPlugin_T" + std::to_wstring(i) + L".dll";
        // Even numbers go to the root and odd ones to the subfolder. The plugins are
        // multi-instance because several threads may hold an instance of one identifier at the
        // same moment.
        LayPlugin(tree, (i % 2 ? L"used\\sub\\" : L"used\\") + name, ModuleWith(2, 300 + i, AVPF_MULTI_INSTANCE));
        names.push_back(name);
        shared.ids.push_back(PluginGuid(300 + i, 0));
        shared.ids.push_back(PluginGuid(300 + i, 1));
    }
    tree.MakeDir(L"other");
    for (int i = 0; i < 6; ++i) {
        LayPlugin(tree, L"other\\AVPlugin_O" + std::to_wstring(i) + L".dll", ModuleWith(1, 400 + i));
    }
    const std::wstring used = tree.Path(L"used\\");
    // This cold scan fills the cache; without it the next scan would have no records to defer and
    // the first uses would load nothing.
    Scan(AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, used).Reset();

    Scanned warm = Scan(AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, used);
    for (const Status& status : Statuses(warm.Get())) {
        ASSERT_EQ(status.state, AVMODULE_DEFERRED);
    }
    // The cold scan has already attached each module, so the check at the end compares with these
    // counts and not with zero.
    std::vector<int> attaches;
    for (const std::wstring& name : names) {
        attaches.push_back(EventCount(TC_EV_ATTACH, name));
    }
    shared.manager = warm.Get();

    OtherScans other{&manager.Module(), host.AsHost(), tree.Path(L"other\\"), tree.Path(L"other.cache"), {}};
    std::vector<HANDLE> threads;
    // Sized once, because each thread keeps the address of its element and a growing vector would
    // move them.
    std::vector<Worker> workers(kThreads);
    threads.push_back(CreateThread(nullptr, 0, ScanOtherTree, &other, 0, nullptr));
    for (int t = 0; t < kThreads; ++t) {
        workers[t] = {&shared, t};
        threads.push_back(CreateThread(nullptr, 0, CreateAndRelease, &workers[t], 0, nullptr));
    }
    for (HANDLE thread : threads) {
        ASSERT_NE(thread, nullptr);
    }
    // The threads point at locals of this test, so they must have ended before it returns.
    reliability::WaitOrEndProgram(threads, 120000, "first uses against another manager's scans");
    for (HANDLE thread : threads) {
        CloseHandle(thread);
    }

    EXPECT_EQ(shared.failures.load(), 0);
    EXPECT_EQ(shared.creations.load(), static_cast<long>(kThreads) * kRounds * static_cast<long>(shared.ids.size()));
    EXPECT_EQ(other.scans.load(), 6);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(EventCount(TC_EV_ATTACH, names[i]), attaches[i] + 1) << reliability::Utf8(names[i]) << " loaded once";
    }
    // Each module that was deferred before the threads ran must have been loaded by a first use.
    for (const Status& status : Statuses(warm.Get())) {
        EXPECT_EQ(status.state, AVMODULE_LOADED);
    }
}

// A thread that reads a manager's counts and module list while another
// thread scans, until told to stop: every read of GetModuleCount and
// GetPluginCount is at least the one before it, and each module that
// appears in the list answers GetModuleStatus with what it will still say
// when the scan is over.
struct Poller {
    IAVPluginManager2* manager = nullptr;
    std::map<std::wstring, LONG> pluginsOf;  // by file name: what each module registers
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<long> faults{0};
    std::wstring firstFault;

    void Fault(const std::wstring& what) {
        if (faults++ == 0) firstFault = what;
    }

    static DWORD WINAPI Run(void* parameter) {
        Poller& poller = *static_cast<Poller*>(parameter);
        LONG modules = 0;
        LONG plugins = 0;
        LONG listed = 0;
        while (!poller.stop.load()) {
            LONG m = poller.manager->GetModuleCount();
            LONG p = poller.manager->GetPluginCount();
            ++poller.reads;
            if (m < modules || p < plugins) {
                poller.Fault(L"a count went down: modules " + std::to_wstring(modules) + L" -> " + std::to_wstring(m) +
                             L", plugins " + std::to_wstring(plugins) + L" -> " + std::to_wstring(p));
            }
            modules = m;
            plugins = p;
            for (; listed < m; ++listed) {
                AVModuleStatus status = {};
                status.cbSize = sizeof status;
                if (poller.manager->GetModuleStatus(listed, &status) != S_OK) {
                    poller.Fault(L"no status for index " + std::to_wstring(listed) + L" below the count");
                    continue;
                }
                std::wstring name = FileName(status.path);
                auto expected = poller.pluginsOf.find(name);
                if (status.state != AVMODULE_LOADED || expected == poller.pluginsOf.end() ||
                    status.plugins != expected->second) {
                    poller.Fault(L"index " + std::to_wstring(listed) + L" (" + name + L") listed before it was settled");
                }
            }
        }
        return 0;
    }
};

// The scan of a manager on a thread of its own.
struct ScanCall {
    IAVPluginManager2* manager;
    std::wstring root;
    HRESULT result = E_FAIL;

    static DWORD WINAPI Run(void* parameter) {
        ScanCall* call = static_cast<ScanCall*>(parameter);
        call->result = call->manager->InitPlugins(call->root.c_str());
        return 0;
    }
};

class ScanPolling : public CacheFixture, public testing::WithParamInterface<DWORD> {};

TEST_P(ScanPolling, CountsAndStatusReadFromAnotherThreadShowTheModulesSettledSoFar) {
    // Two modules in the root, then one in the only subfolder that holds the
    // scan inside its count export until the test lets it go.
    const std::wstring prefix = L"AVTC.ScanPolling." + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (prefix + L".ready").c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, (prefix + L".go").c_str());
    ASSERT_TRUE(ready != nullptr && go != nullptr);
    LayPlugin(tree, L"AVPlugin_First.dll", ModuleWith(2, 501));
    LayPlugin(tree, L"AVPlugin_Second.dll", ModuleWith(3, 502));
    TcModuleConfig holder = ModuleWith(1, 503);
    lstrcpynW(holder.pauseReadyEvent, (prefix + L".ready").c_str(), TC_NAME_UNITS);
    lstrcpynW(holder.pauseGoEvent, (prefix + L".go").c_str(), TC_NAME_UNITS);
    tree.MakeDir(L"Sub");
    LayPlugin(tree, L"Sub\\AVPlugin_Holder.dll", holder);

    Scanned scanned(manager.Module(), host.AsHost());
    if (GetParam() != 0) {
        ASSERT_EQ(SetOptions(scanned.Get(), GetParam(), CacheFile()), S_OK);
    }
    Poller poller;
    poller.manager = scanned.Get();
    poller.pluginsOf = {{L"AVPlugin_First.dll", 2}, {L"AVPlugin_Second.dll", 3}, {L"AVPlugin_Holder.dll", 1}};
    ScanCall scan{scanned.Get(), tree.Root()};
    HANDLE polling = CreateThread(nullptr, 0, Poller::Run, &poller, 0, nullptr);
    HANDLE scanning = CreateThread(nullptr, 0, ScanCall::Run, &scan, 0, nullptr);
    ASSERT_TRUE(polling != nullptr && scanning != nullptr);
    const bool held = WaitForSingleObject(ready, 60000) == WAIT_OBJECT_0;

    // Held inside the third module: the first two are settled and listed, the third is not yet.
    LONG heldModules = scanned->GetModuleCount();
    LONG heldPlugins = scanned->GetPluginCount();
    AVModuleStatus next = {};
    next.cbSize = sizeof next;
    HRESULT nextStatus = scanned->GetModuleStatus(heldModules, &next);
    const long readsWhileHeld = poller.reads.load();
    Sleep(50);
    const long readsLater = poller.reads.load();
    SetEvent(go);
    reliability::WaitOrEndProgram({scanning}, 120000, "the polled scan");
    poller.stop = true;
    reliability::WaitOrEndProgram({polling}, 60000, "the poller");

    EXPECT_TRUE(held) << "the scan never reached the holding module";
    EXPECT_EQ(heldModules, 2);
    EXPECT_EQ(heldPlugins, 5);
    EXPECT_EQ(nextStatus, E_INVALIDARG) << "the module being loaded is not listed yet";
    EXPECT_GT(readsLater, readsWhileHeld) << "reads wait for the scan";
    EXPECT_EQ(scan.result, S_OK);
    EXPECT_EQ(poller.faults.load(), 0) << reliability::Utf8(poller.firstFault);
    EXPECT_EQ(scanned->GetModuleCount(), 3);
    EXPECT_EQ(scanned->GetPluginCount(), 6);
    CloseHandle(ready);
    CloseHandle(go);
}

std::string ModeName(const testing::TestParamInfo<DWORD>& mode) {
    return mode.param == 0 ? std::string("DefaultMode") : std::string("Cache");
}

INSTANTIATE_TEST_SUITE_P(CacheThreads, ScanPolling, testing::Values(0u, static_cast<DWORD>(AVSCAN_CACHE)), ModeName);

// A plugin that another manager is loading may ask a manager that scans
// with the cache to scan: it does, and leaves that manager's own scan lock
// as it found it, so a scan of it from another thread later goes on.
TEST_F(CacheThreads, AScanAskedForWhileAnotherManagerLoadsLeavesItsLockFree) {
    tree.MakeDir(L"outer");
    tree.MakeDir(L"inner");  // empty: the inner manager stays uninitialised, so a later scan needs its lock
    TcModuleConfig outer = ModuleWith(1, 93);
    lstrcpynW(outer.initPluginsRoot, tree.Path(L"inner").c_str(), MAX_PATH);
    LayPlugin(tree, L"outer\\AVPlugin_Outer.dll", outer);
    Scanned inner(manager.Module(), host.AsHost());
    ASSERT_EQ(SetOptions(inner.Get(), AVSCAN_CACHE, tree.Path(L"inner.cache")), S_OK);
    TcSetManager(inner.Get());
    Scanned outerScan = Scan(AVSCAN_CACHE, tree.Path(L"outer"));  // its info export scans the inner manager
    TcSetManager(nullptr);
    EXPECT_EQ(outerScan->GetPluginCount(), 1);
    ASSERT_EQ(inner->GetPluginCount(), 0);

    std::atomic<bool> done{false};
    std::thread other([&] {
        inner->InitPlugins(tree.Path(L"inner").c_str());
        done = true;
    });
    for (int i = 0; i < 1000 && !done; ++i) Sleep(10);
    EXPECT_TRUE(done) << "the inner manager's scan lock was left held by the loading thread";
    if (done) {
        other.join();
    } else {
        other.detach();  // it waits for ever; the process ends it
    }
}

}  // namespace

// Eight threads make and release instances of deferred plugins of many
// modules, so that first uses race each other, while another thread has
// other managers scan another tree (holding the scan lock and their own
// locks meanwhile). Nothing deadlocks (each wait bounded), every call
// succeeds, and each module is loaded exactly once.
#include <gtest/gtest.h>

#include <atomic>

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

}  // namespace

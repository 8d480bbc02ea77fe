// Rescan through the built DLL: a module added, changed and deleted
// between scans, with a live instance of the changed one working on, and a
// rescan of an unchanged tree that probes, loads and writes nothing, and a
// rescan while other threads create and release plugins.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "ProbeModules.h"
#include "ProbeTestSupport.h"
#include "RescanHost.h"

using namespace cache_tests;

namespace {

class Rescan : public probe_tests::RescanHost {};

TEST_F(Rescan, NewModulesAreAppendedChangedAndGoneOnesFlaggedTheRestLeftAsTheyAre) {
    const DWORD flags = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    std::wstring a = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    std::wstring b = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_B.dll");
    Make(flags);
    ASSERT_EQ(third->InitPlugins(tree.Root().c_str()), S_OK);
    const std::vector<AVPluginDesc> first = Snapshot(scanned.Get());
    ASSERT_EQ(first.size(), 4u);
    // A live instance of B: its module is loaded now.
    IAVPlugin* live = nullptr;
    ASSERT_EQ(third->CreatePlugin(&first[2].guid, 0, &live), S_OK);

    // Nothing changed: nothing probed, loaded or written.
    FILETIME written = LastWrite(CacheFile());
    host.ClearLines();
    ASSERT_EQ(third->Rescan(), S_OK);
    AVScanResult quiet = Result();
    EXPECT_EQ(quiet.flags, static_cast<DWORD>(AVSCANR_RESCAN | AVSCANR_CACHE_READ));
    EXPECT_EQ(quiet.modules, 0);
    EXPECT_EQ(quiet.probesStarted, 0u);
    FILETIME after = LastWrite(CacheFile());
    EXPECT_EQ(CompareFileTime(&written, &after), 0) << "the cache was written for nothing";
    EXPECT_EQ(LinesContaining(host.Lines(), L"TryLoadPluginDll"), 0);
    EXPECT_TRUE(SameRegistry(Snapshot(scanned.Get()), first));
    ASSERT_EQ(third->GetModuleCount(), 2);

    // One new, one changed, one gone.
    tree.MakeDir(L"sub");
    std::wstring c = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"sub\\AVPlugin_C.dll");
    Touch(b, 10);
    ASSERT_TRUE(DeleteFileW(a.c_str()));
    ASSERT_EQ(third->Rescan(), S_OK);
    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].path, a);
    EXPECT_NE(statuses[0].flags & AVMODULEF_GONE, 0u);
    EXPECT_EQ(statuses[0].state, AVMODULE_DEFERRED) << "a gone module keeps its entries";
    EXPECT_EQ(statuses[1].path, b);
    EXPECT_NE(statuses[1].flags & AVMODULEF_CHANGED, 0u);
    EXPECT_EQ(statuses[1].flags & AVMODULEF_GONE, 0u);
    EXPECT_EQ(statuses[1].state, AVMODULE_LOADED);
    EXPECT_EQ(statuses[2].path, c);
    EXPECT_EQ(statuses[2].state, AVMODULE_DEFERRED);
    EXPECT_EQ(statuses[2].flags, static_cast<DWORD>(AVMODULEF_PROBED));
    std::vector<AVPluginDesc> now = Snapshot(scanned.Get());
    ASSERT_EQ(now.size(), 6u);
    EXPECT_TRUE(SameRegistry(std::vector<AVPluginDesc>(now.begin(), now.begin() + 4), first)) << "existing entries moved";
    AVScanResult result = Result();
    EXPECT_NE(result.flags & AVSCANR_RESCAN, 0u);
    EXPECT_EQ(result.modules, 1);
    EXPECT_EQ(result.deferred, 1);
    EXPECT_EQ(result.plugins, 2);
    // The changed module's live instance works on, and the new module's plugins are there to use.
    EXPECT_EQ(third->ReleasePlugin(live), S_OK);
    IAVPlugin* added = nullptr;
    EXPECT_EQ(third->CreatePlugin(&now[4].guid, 0, &added), S_OK);
    if (added != nullptr) third->ReleasePlugin(added);
    EXPECT_EQ(third->GetModuleCount(), 3);
}

// Rescan while other threads create and release instances of the modules
// registered before (loaded at their first use): it neither waits on them
// for ever nor they on it, every call succeeds, and the new module's plugins
// come after the old ones. A deadlock ends the process after a bounded wait.
TEST_F(Rescan, RunsWhileOtherThreadsCreatePlugins) {
    const DWORD cases[] = {AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, 0};
    int n = 0;
    for (DWORD flags : cases) {
        SCOPED_TRACE(flags);
        // A folder and module names of each case's own: no module of a case before is met again.
        const std::wstring folder = L"case" + std::to_wstring(++n) + L"\\";
        const std::wstring root = tree.MakeDir(folder);
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, folder + L"AVPlugin_A" + std::to_wstring(n) + L".dll");
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, folder + L"AVPlugin_B" + std::to_wstring(n) + L".dll");
        Make(flags);
        ASSERT_EQ(third->InitPlugins(root.c_str()), S_OK);
        const std::vector<AVPluginDesc> first = Snapshot(scanned.Get());
        ASSERT_EQ(first.size(), 4u);

        std::atomic<bool> stop(false);
        std::atomic<int> calls(0), failures(0);
        std::vector<std::thread> creators;
        // A thread per plugin: one instance at a time of each, as a single-instance plugin allows.
        for (size_t t = 0; t < first.size(); ++t) {
            creators.emplace_back([&, t] {
                while (!stop.load()) {
                    IAVPlugin* plugin = nullptr;
                    HRESULT created = third->CreatePlugin(&first[t].guid, 0, &plugin);
                    HRESULT released = plugin != nullptr ? third->ReleasePlugin(plugin) : E_POINTER;
                    failures += created == S_OK && released == S_OK ? 0 : 1;
                    ++calls;
                }
            });
        }
        while (calls.load() < 30) Sleep(1);
        const std::wstring added = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, folder + L"AVPlugin_C" + std::to_wstring(n) + L".dll");
        struct RescanCall {
            IAVPluginManager3* manager;
            HRESULT result;
            static DWORD WINAPI Run(void* context) {
                RescanCall& call = *static_cast<RescanCall*>(context);
                call.result = call.manager->Rescan();
                return 0;
            }
        } call = {third, E_FAIL};
        HANDLE rescanning = CreateThread(nullptr, 0, &RescanCall::Run, &call, 0, nullptr);
        if (rescanning == nullptr) {
            stop = true;
            for (std::thread& creator : creators) creator.join();
            FAIL() << "cannot start the rescanning thread";
        }
        if (WaitForSingleObject(rescanning, 60000) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "Rescan did not return within a minute beside CreatePlugin calls\n");
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);  // its threads hold the manager: no way to end cleanly
        }
        CloseHandle(rescanning);
        const int atTheEnd = calls.load();
        while (calls.load() < atTheEnd + 30) Sleep(1);  // the creators go on after it
        stop = true;
        for (std::thread& creator : creators) creator.join();

        EXPECT_EQ(call.result, S_OK);
        EXPECT_EQ(failures.load(), 0) << "of " << calls.load() << " calls";
        std::vector<AVPluginDesc> now = Snapshot(scanned.Get());
        ASSERT_EQ(now.size(), 6u);
        EXPECT_TRUE(SameRegistry(std::vector<AVPluginDesc>(now.begin(), now.begin() + 4), first)) << "existing entries moved";
        std::vector<Status> statuses = Statuses(scanned.Get());
        ASSERT_EQ(statuses.size(), 3u);
        EXPECT_EQ(statuses[2].path, added);
        for (size_t i = 4; i < now.size(); ++i) {
            IAVPlugin* plugin = nullptr;
            EXPECT_EQ(third->CreatePlugin(&now[i].guid, 0, &plugin), S_OK);
            if (plugin != nullptr) {
                EXPECT_EQ(third->ReleasePlugin(plugin), S_OK);
            }
        }
        third->Release();
        third = nullptr;
        scanned.Reset();
    }
}

// A manager of the default mode rescans too: a new module is loaded and appended.
TEST_F(Rescan, ADefaultManagerAppendsANewModule) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    Make(0);
    ASSERT_EQ(third->InitPlugins(tree.Root().c_str()), S_OK);
    EXPECT_EQ(third->InitPlugins(tree.Root().c_str()), S_OK) << "already initialized, as ever";
    ASSERT_EQ(third->GetPluginCount(), 2);
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_B.dll");
    ASSERT_EQ(third->Rescan(), S_OK);
    EXPECT_EQ(third->GetPluginCount(), 4);
    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1].state, AVMODULE_LOADED);
    EXPECT_EQ(Result().modules, 1);
}

}  // namespace

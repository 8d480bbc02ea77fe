// Rescan through the built DLL: a module added, changed and deleted
// between scans, with a live instance of the changed one working on, and a
// rescan of an unchanged tree that probes, loads and writes nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "ProbeModules.h"
#include "ProbeTestSupport.h"

using namespace cache_tests;

namespace {

class Rescan : public CacheFixture {
protected:
    void TearDown() override {
        if (third != nullptr) third->Release();
        third = nullptr;
        scanned.Reset();
        CacheFixture::TearDown();
    }
    void Make(DWORD flags) {
        scanned = Scanned(manager.Module(), host.AsHost());
        ASSERT_NE(scanned.Get(), nullptr);
        ASSERT_EQ(scanned->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        file = CacheFile();
        options.cacheFile = (flags & AVSCAN_CACHE) != 0 ? file.c_str() : nullptr;
        options.probeTimeoutMs = (flags & AVSCAN_ISOLATE) != 0 ? 3000 : 0;
        ASSERT_EQ(third->SetScanOptions(&options), S_OK);
    }
    AVScanResult Result() {
        AVScanResult result = {};
        result.cbSize = sizeof result;
        EXPECT_EQ(third->GetScanResult(&result), S_OK);
        return result;
    }
    std::wstring file;
    Scanned scanned;
    IAVPluginManager3* third = nullptr;
};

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

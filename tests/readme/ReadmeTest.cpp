// The README's third-interface block, compiled from the README itself
// (ReadmeScanProgress.cpp, generated) and run as a host would run it: over
// a good module, one that hangs the probe and one that crashes it, with the
// built DLL and its probe. The block skips the hanging module once the probe
// has waited on it for the skip time, reports the scan as a whole; at the
// user's word a rescan adds a module installed since and describes the
// crashed module again, at its index; the next start takes both from the file.
#include <gtest/gtest.h>

#include "AVPluginManager/IAVPluginManager3.h"
#include "BuiltManager.h"

// The README's functions, as a host that copied them declares them.
HRESULT ScanWithProgress(IAVPluginManager* manager, const WCHAR* root, const WCHAR* cacheFile, DWORD* skipAfterMs,
                         AVScanResult* result);
HRESULT Refresh(IAVPluginManager3* manager3, LONG crashedIndex);

namespace {

using testing_support::HostedManager;

class ReadmeScan : public HostedManager {
protected:
    // The probes are other processes: their test plugins read how to behave from a file.
    void Configure(const std::wstring& relative, const TcModuleConfig& config) {
        TcConfigure(testing_support::FileName(relative).c_str(), &config);
        ASSERT_TRUE(TcSaveConfig(ConfigFile().c_str()));
    }
    std::wstring ConfigFile() const { return tree.Path(L"control.bin"); }
    void SetUp() override {
        HostedManager::SetUp();
        SetEnvironmentVariableW(TC_CONFIG_FILE_VARIABLE, ConfigFile().c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(TC_CONFIG_FILE_VARIABLE, nullptr);
        HostedManager::TearDown();
    }
};

LONG IndexOf(IAVPluginManager3* manager, const std::wstring& path, AVModuleStatus* status) {
    for (LONG i = 0, count = manager->GetModuleCount(); i < count; ++i) {
        *status = {};
        status->cbSize = sizeof *status;
        if (manager->GetModuleStatus(i, status) == S_OK && path == status->path) return i;
    }
    return -1;
}

TEST_F(ReadmeScan, TheBlockSkipsAHangingModuleReportsTheScanAndTriesACrashedOneAgain) {
    TcModuleConfig hangs = testing_support::ModuleWith(1, 72);
    hangs.countFault = TC_FAULT_HANG;
    TcModuleConfig crashes = testing_support::ModuleWith(1, 73);
    crashes.countFault = TC_FAULT_ACCESS_VIOLATION;
    AddPlugin(L"AVPlugin_Good.dll", testing_support::ModuleWith(2, 71));
    const std::wstring hanging = AddPlugin(L"AVPlugin_Hangs.dll", hangs);
    tree.MakeDir(L"Sub");
    const std::wstring crashing = AddPlugin(L"Sub\\AVPlugin_Crashes.dll", crashes);
    Configure(L"AVPlugin_Hangs.dll", hangs);
    const std::wstring cache = tree.Path(L"plugins.cache");

    // Long beside a good module's probe, however loaded the machine: at a
    // load average near 31 a good module was once waited for over 300 ms.
    DWORD skipAfterMs = 3000;
    AVScanResult result = {};
    ASSERT_EQ(ScanWithProgress(manager.Interface(), tree.Root().c_str(), cache.c_str(), &skipAfterMs, &result), S_OK);
    EXPECT_EQ(result.modules, 3);
    EXPECT_EQ(result.plugins, 2);
    EXPECT_EQ(result.deferred, 1);
    EXPECT_EQ(result.skipped, 1) << "the hanging module was not skipped";
    EXPECT_EQ(result.hung, 0);
    EXPECT_EQ(result.crashed, 1);
    EXPECT_EQ(result.flags & AVSCANR_CANCELLED, 0u);
    EXPECT_GE(result.probesStarted, 1u);

    IAVPluginManager3* manager3 = nullptr;
    ASSERT_EQ(manager->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&manager3)), S_OK);
    AVModuleStatus status = {};
    EXPECT_EQ(manager3->GetModuleStatus(IndexOf(manager3, hanging, &status), &status), S_OK);
    EXPECT_EQ(status.state, AVMODULE_SKIPPED);
    LONG crashed = IndexOf(manager3, crashing, &status);
    ASSERT_GE(crashed, 0);
    EXPECT_EQ(status.state, AVMODULE_CRASHED);

    // The module no longer crashes (as a new version of it would not, but
    // this is the same file, which only a retry probes again), and one is installed.
    Configure(L"Sub\\AVPlugin_Crashes.dll", testing_support::ModuleWith(1, 73));
    const std::wstring added = AddPlugin(L"Sub\\AVPlugin_Added.dll", testing_support::ModuleWith(1, 74));
    Configure(L"Sub\\AVPlugin_Added.dll", testing_support::ModuleWith(1, 74));
    EXPECT_EQ(Refresh(manager3, crashed), S_OK);
    EXPECT_EQ(IndexOf(manager3, crashing, &status), crashed) << "indexes do not move";
    EXPECT_EQ(status.state, AVMODULE_DEFERRED) << "the retried module was not described again";
    EXPECT_EQ(status.flags & AVMODULEF_REMEMBERED, 0u) << "probed afresh, not from the file";
    EXPECT_EQ(IndexOf(manager3, added, &status), 3) << "a module new since comes last";
    EXPECT_EQ(status.state, AVMODULE_DEFERRED);
    EXPECT_EQ(manager3->GetPluginCount(), 4);
    manager3->Release();

    // The next start: what the rescan learned comes from the file.
    DestroyManager();
    ASSERT_NE(manager.Create(host.AsHost()), nullptr);
    ASSERT_EQ(ScanWithProgress(manager.Interface(), tree.Root().c_str(), cache.c_str(), &skipAfterMs, &result), S_OK);
    EXPECT_EQ(result.crashed, 0);
    EXPECT_EQ(result.plugins, 4);
    EXPECT_NE(result.flags & AVSCANR_CACHE_READ, 0u);
    ASSERT_EQ(manager->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&manager3)), S_OK);
    IndexOf(manager3, crashing, &status);
    EXPECT_EQ(status.state, AVMODULE_DEFERRED);
    EXPECT_NE(status.flags & AVMODULEF_REMEMBERED, 0u) << "the rescan's verdict was not written";
    manager3->Release();
}

}  // namespace

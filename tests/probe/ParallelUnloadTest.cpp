// Host sessions with eight probes at once, half of them cancelled from the
// progress function while probes run: load the manager DLL from a folder of
// its own with the probe beside it, scan, use a plugin, release, unload.
// 200 of them leave no TLS slot, kernel handle, memory or probe behind.
#include <gtest/gtest.h>

#include "LeftBehind.h"

#include <windows.h>

#include <string>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "HostLog/HostLogService.h"
#include "HostSide/ProcessMark.h"
#include "ModuleHost.h"
#include "ProbeModules.h"
#include "ProbeTestSupport.h"

using namespace cache_tests;

namespace {

DWORD STDMETHODCALLTYPE CancelAfterTheFirst(void*, const AVScanProgress* progress) {
    return progress->event == AVSCANEV_MODULE_DONE && progress->index == 0 ? AVSCANCB_CANCEL : AVSCANCB_CONTINUE;
}

bool ParallelCycle(const std::wstring& dll, const std::wstring& root, bool cancel) {
    hostlog::LogHost host;  // declared before the module, so it outlives it
    testing_support::LoadedModule module(dll);
    if (!module.ok()) return false;
    bool ok = false;
    IAVPluginManager* manager = module.CreateManager(host.AsHost());
    if (manager != nullptr) {
        IAVPluginManager3* third = nullptr;
        manager->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third));
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE;
        options.probeTimeoutMs = 3000;
        options.probes = 8;
        options.progress = cancel ? &CancelAfterTheFirst : nullptr;
        AVPluginDesc desc = {};
        IAVPlugin* plugin = nullptr;
        AVScanResult result = {};
        result.cbSize = sizeof result;
        ok = third != nullptr && third->SetScanOptions(&options) == S_OK && third->InitPlugins(root.c_str()) == S_OK &&
             third->GetScanResult(&result) == S_OK && ((result.flags & AVSCANR_CANCELLED) != 0) == cancel &&
             third->GetPluginCount() >= 2 && third->GetPluginInfo(0, &desc) == S_OK &&
             third->CreatePlugin(&desc.guid, 0, &plugin) == S_OK && third->ReleasePlugin(plugin) == S_OK;
        if (third != nullptr) third->Release();
        manager->Release();
    }
    ok = ok && module.Functions().pfnCanUnloadNow() == S_OK;
    module.Unload();
    return ok;
}

TEST(ParallelUnload, TwoHundredScansWithEightProbesAndCancelsLeaveNothingBehind) {
    TempTree tree;
    tree.MakeDir(L"host\\AVPlugins");
    std::wstring dll = tree.CopyModule(AVPM_MANAGER_DLL, L"host\\AVPluginManager.dll");
    tree.CopyModule(L"avplugin-scan.exe", L"host\\avplugin-scan.exe");
    std::wstring root = tree.Path(L"host\\AVPlugins\\");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"host\\AVPlugins\\AVPlugin_A.dll");
    tree.CopyModule(AVPM_HOSTILE_INFO_AV_DLL, L"host\\AVPlugins\\AVPlugin_B.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"host\\AVPlugins\\AVPlugin_C.dll");
    tree.CopyModule(AVPM_HOSTILE_SLOW_50_DLL, L"host\\AVPlugins\\AVPlugin_D.dll");
    int cycle = 0;
    testing_support::ExpectNothingLeftBehind(200, [&] { return ParallelCycle(dll, root, cycle++ % 2 == 1); });
    EXPECT_TRUE(probe_tests::ChildProcesses(L"avplugin-scan.exe").empty());
}

}  // namespace

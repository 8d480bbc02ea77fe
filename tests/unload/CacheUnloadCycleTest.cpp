// The unload guarantee with the registry cache on: a host that loads and
// frees the manager DLL many times, each time scanning with the cache
// (modules deferred and one loaded at its first use; every module loaded;
// a changed module and the file rewritten), leaves no TLS slot, kernel
// handle or memory behind.
#include <gtest/gtest.h>

#include <string>

#include "AVPluginManager/IAVPluginManager2.h"
#include "HostLog/HostLogService.h"
#include "LeftBehind.h"
#include "ModuleHost.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "UnloadModules.h"

using namespace testing_support;

namespace {

// Changes only the timestamp, not the contents. One cycle is 10,000,000 ticks of 100 ns, or one
// second: cycle 2 gives 20,000,000 and cycle 5 gives 50,000,000. From cycle 430 the low half
// wraps, but the time still differs from the one set before.
bool MoveWriteTime(const std::wstring& path, int cycle) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME time = {static_cast<DWORD>(cycle) * 10000000u, 0x01D00000u};
    bool ok = SetFileTime(file, nullptr, nullptr, &time) != 0;
    CloseHandle(file);
    return ok;
}

struct Layout {
    std::wstring dll;
    std::wstring root;
    std::wstring cacheFile;
    std::wstring changing;
};

// One whole life of a host; false on any failure, which stops the caller's loop. The host is
// declared before the module and so outlives it on every return path.
bool CacheCycle(const Layout& layout, int cycle) {
    hostlog::LogHost host;
    LoadedModule module(layout.dll);
    if (module.LoadFailure() != LoadedModule::Failure::None) return false;
    // Remainder 0 defers loading, 1 loads every module, and 2 defers again after the file time has
    // moved.
    DWORD flags = cycle % 3 == 1 ? AVSCAN_CACHE : AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    if (cycle % 3 == 2 && !MoveWriteTime(layout.changing, cycle)) return false;
    bool ok = false;
    IAVPluginManager* manager = module.CreateManager(host.AsHost());
    IAVPluginManager2* second = nullptr;
    if (manager != nullptr && manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second)) == S_OK) {
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        options.cacheFile = layout.cacheFile.c_str();
        AVPluginDesc desc = {};
        IAVPlugin* plugin = nullptr;
        // The order matters: options go in before the scan, and CreatePlugin is what makes a
        // deferred module load. Short-circuiting keeps ReleasePlugin from running without a
        // plugin.
        ok = second->SetScanOptions(&options) == S_OK && second->InitPlugins(layout.root.c_str()) == S_OK &&
             second->GetPluginCount() >= 2 && second->GetPluginInfo(0, &desc) == S_OK &&
             second->CreatePlugin(&desc.guid, 0, &plugin) == S_OK && second->ReleasePlugin(plugin) == S_OK;
        second->Release();
    }
    if (manager != nullptr) manager->Release();
    // Asked only after both interfaces are released, since a live manager would keep the module in
    // use.
    ok = ok && module.Functions().pfnCanUnloadNow() == S_OK;
    module.Unload();
    // Checked after the unload, when the module must have returned its log reference and only the
    // host's own is left.
    return ok && host.LastLog() != nullptr && host.LastLog()->References() == 1;
}

TEST(UnloadCycles, WithTheCacheOnNothingIsLeftBehind) {
    TempTree tree;
    Layout layout;
    layout.dll = tree.CopyModule(AVPM_MANAGER_DLL, L"AVPluginManager.dll");
    layout.root = tree.MakeDir(L"AVPlugins");
    tree.MakeDir(L"AVPlugins\\filters");
    tree.CopyModule(AVPM_TONE_SOURCE_DLL, L"AVPlugins\\AVPlugin_ToneSource.dll");
    layout.changing = tree.CopyModule(AVPM_PCM_FILTERS_DLL, L"AVPlugins\\filters\\AVPlugin_PcmFilters.dll");
    layout.cacheFile = tree.Path(L"plugins.cache");
    int cycle = 0;
    // The counter runs on through the warm-up: cycles 0 to 9 exercise all three variants before
    // the first mark, and 10 to 609 are measured by default.
    ExpectNothingLeftBehind(UnloadCycles(600), [&] { return CacheCycle(layout, cycle++); });
}

}  // namespace

// A long-running host loads and frees the manager DLL and its plugin modules
// many times over. Each cycle must leave the process as it found it: no TLS
// slot, no kernel handle and no memory may stay behind once a module is freed.
//
// The marks are taken after a few warm-up cycles, which let the loader and
// the heaps settle (Wine's loader keeps some caches on the first loads).
#include <gtest/gtest.h>

#include <string>

#include "AVPluginManager/AVPluginTypes.h"
#include "CaseName.h"
#include "HostLog/HostLogService.h"
#include "ModuleHost.h"
#include "LeftBehind.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "UnloadModules.h"

using namespace testing_support;

namespace {

// One host session with the manager DLL: load, create, scan a folder with a
// real plugin, create and release an instance, release, unload.
bool ManagerCycle(const std::wstring& dll, const std::wstring& root) {
    // Declared before the module, so the log host outlives it.
    hostlog::LogHost host;
    LoadedModule module(dll);
    if (module.LoadFailure() != LoadedModule::Failure::None) return false;
    bool ok = false;
    IAVPluginManager* manager = module.CreateManager(host.AsHost());
    if (manager != nullptr) {
        AVPluginDesc desc = {};
        IAVPlugin* plugin = nullptr;
        ok = manager->InitPlugins(root.c_str()) == S_OK && manager->GetPluginCount() >= 1 &&
             manager->GetPluginInfo(0, &desc) == S_OK && manager->CreatePlugin(&desc.guid, 0, &plugin) == S_OK &&
             manager->ReleasePlugin(plugin) == S_OK;
        manager->Release();
    }
    ok = ok && module.Functions().pfnCanUnloadNow() == S_OK;
    module.Unload();
    // The module gave the log back when it was unloaded.
    return ok && host.LastLog() != nullptr && host.LastLog()->References() == 1;
}

TEST(UnloadCycles, TheManagerDllLeavesNothingBehind) {
    TempTree tree;
    std::wstring dll = tree.CopyModule(AVPM_MANAGER_DLL, L"AVPluginManager.dll");
    std::wstring root = tree.MakeDir(L"AVPlugins");
    tree.CopyModule(AVPM_TONE_SOURCE_DLL, L"AVPlugins\\AVPlugin_ToneSource.dll");
    ExpectNothingLeftBehind(UnloadCycles(2000), [&] { return ManagerCycle(dll, root); });
}

// A plugin module as the manager uses it: load, read every record, create and
// destroy an instance of each plugin, unload.
bool PluginCycle(const std::wstring& dll) {
    hostside::UniqueModule module(LoadLibraryW(dll.c_str()));
    if (!module.Valid()) return false;
    auto getCount = hostside::ExportAs<ZKAVPluginGetCountFn>(module.Get(), AVPLUGIN_GETCOUNT_EXPORT);
    auto getInfo = hostside::ExportAs<ZKAVPluginGetInfoFn>(module.Get(), AVPLUGIN_GETINFO_EXPORT);
    LONG count = 0;
    bool ok = getCount != nullptr && getInfo != nullptr && SUCCEEDED(getCount(&count)) && count > 0;
    for (LONG i = 0; ok && i < count; ++i) {
        AVPluginInfo info = {};
        ok = SUCCEEDED(getInfo(i, &info));
        AVPluginHandle instance = ok ? info.pfnCreate(nullptr, 0) : 0;
        ok = ok && instance != 0 && info.pfnDestroy(instance) == 0;
    }
    return ok;
}

struct PluginModule {
    const char* what;
    const wchar_t* file;
};

class PluginUnload : public ::testing::TestWithParam<PluginModule> {};

TEST_P(PluginUnload, LeavesNothingBehind) {
    TempTree tree;
    std::wstring dll = tree.CopyModule(GetParam().file, GetParam().file);
    ExpectNothingLeftBehind(UnloadCycles(2000), [&] { return PluginCycle(dll); });
}

// Built with avplugin_add_module as a plugin author builds them: the C++
// sample, a C++ plugin using every feature the function caters for, and the
// plain-C sample beside them.
INSTANTIATE_TEST_SUITE_P(Modules, PluginUnload,
                         ::testing::Values(PluginModule{"PcmFilters", AVPM_PCM_FILTERS_DLL},
                                           PluginModule{"CppFeatures", AVPM_CPP_FEATURES_DLL},
                                           PluginModule{"ToneSource", AVPM_TONE_SOURCE_DLL}),
                         CaseName);

}  // namespace

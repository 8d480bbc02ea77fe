// The built DLL loaded from disk, as a host loads it: its entry, its module
// functions, the log binding and its name, and the unload test.
#include <gtest/gtest.h>

#include "CaseName.h"
#include "HostLog/HostLogService.h"
#include "ModuleHost.h"
#include "TempTree.h"
#include "TestPaths.h"

using namespace testing_support;

namespace {

// An x86 stdcall function is normally exported with decoration, as in _ZKDll@4. Hosts look the
// entry up by its plain name, so the plain name must be there and both decorated forms must be
// absent.
TEST(ModuleLoad, ZKDllIsFoundByItsPlainName) {
    hostside::UniqueModule module(LoadLibraryW(BuiltModule(AVPM_MANAGER_DLL).c_str()));
    ASSERT_TRUE(module.Valid());
    EXPECT_NE(GetProcAddress(module.Get(), "ZKDll"), nullptr);
    EXPECT_NE(GetProcAddress(module.Get(), "DllMain"), nullptr);
    EXPECT_EQ(GetProcAddress(module.Get(), "_ZKDll@4"), nullptr);
    EXPECT_EQ(GetProcAddress(module.Get(), "ZKDll@4"), nullptr);
}

// Walks the object count through 0, 2, 1 and 0: S_OK before the first creation, S_FALSE while
// either manager is alive, and S_OK again after the second release.
TEST(ModuleLoad, CanUnloadOnlyWhenEveryObjectIsGone) {
    LoadedModule module(BuiltModule(AVPM_MANAGER_DLL));
    ASSERT_TRUE(module.ok());
    EXPECT_EQ(module.Functions().pfnCanUnloadNow(), S_OK);
    hostlog::LogHost host;
    IAVPluginManager* first = module.CreateManager(host.AsHost());
    IAVPluginManager* second = module.CreateManager(host.AsHost());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(module.Functions().pfnCanUnloadNow(), S_FALSE);
    first->Release();
    EXPECT_EQ(module.Functions().pfnCanUnloadNow(), S_FALSE);
    second->Release();
    EXPECT_EQ(module.Functions().pfnCanUnloadNow(), S_OK);
}

TEST(ModuleLoad, TheLogIsBoundOnceAndGivenBackWhenTheModuleUnloads) {
    // Declared outside the block so that it outlives the module and its log can still be asked for
    // its references after the unload.
    hostlog::LogHost host;
    {
        LoadedModule module(BuiltModule(AVPM_MANAGER_DLL));
        ASSERT_TRUE(module.ok());
        IAVPluginManager* manager = module.CreateManager(host.AsHost());
        ASSERT_NE(manager, nullptr);
        manager->Release();
        // A second host offered to a module that already has a log; its count of CreateLog calls
        // must stay at 0.
        hostlog::LogHost later;
        manager = module.CreateManager(later.AsHost());
        manager->Release();
        EXPECT_EQ(later.CreateLogCalls(), 0) << "a bound log is never bound again";
        ASSERT_EQ(host.CreateLogCalls(), 1);
        // One reference is the log host's own and the other is the module's. Unloading drops the
        // second, which leaves the 1 checked after the block.
        EXPECT_EQ(host.LastLog()->References(), 2);
        // Two managers write a construction and a destruction line each, 2 x 2 = 4. The second
        // manager's lines arrive here too, although it was created with the other host.
        EXPECT_EQ(host.Lines().size(), 4u);
    }
    EXPECT_EQ(host.LastLog()->References(), 1) << "process detach must release the module's reference";
}

// A failed CreateLog must neither stop the creation nor be remembered as a binding. The first
// manager lives and dies unlogged, and the second one binds.
TEST(ModuleLoad, AFailedBindingIsTriedAgainByTheNextCreation) {
    LoadedModule module(BuiltModule(AVPM_MANAGER_DLL));
    hostlog::LogHost host;
    host.FailCreateLog(E_FAIL);
    IAVPluginManager* manager = module.CreateManager(host.AsHost());
    ASSERT_NE(manager, nullptr) << "creation goes on without a log";
    manager->Release();
    host.FailCreateLog(S_OK);
    manager = module.CreateManager(host.AsHost());
    manager->Release();
    // The failed attempt counts as a call too, so one failure and one success make 2, while the
    // lines below come from the second manager alone.
    EXPECT_EQ(host.CreateLogCalls(), 2);
    EXPECT_EQ(host.Lines(), std::vector<std::wstring>({L"Construction AVPluginManager Component.\n",
                                                       L"Destruction AVPluginManager Component.\n"}));
}

struct TitleCase {
    const char* what;
    const wchar_t* file;
    const wchar_t* logName;
};

class LogName : public ::testing::TestWithParam<TitleCase> {};

// The log takes the module's file name without its last extension: Host.Plugin.Manager.dll gives
// Host.Plugin.Manager, so just the final full stop counts. A name with no full stop is kept whole.
TEST_P(LogName, FollowsTheModuleFileName) {
    TempTree tree;
    std::wstring path = tree.CopyModule(AVPM_MANAGER_DLL, GetParam().file);
    // A trailing dot keeps the loader from adding ".dll" to a name without one.
    if (std::wstring(GetParam().file).find(L'.') == std::wstring::npos) path += L".";
    hostlog::LogHost host;
    {
        LoadedModule module(path);
        ASSERT_TRUE(module.ok());
        IAVPluginManager* manager = module.CreateManager(host.AsHost());
        ASSERT_NE(manager, nullptr);
        manager->Release();
    }
    // The log object belongs to the host, so it can be read after the module has unloaded. The
    // null check must be fatal because the next line dereferences the pointer.
    ASSERT_NE(host.LastLog(), nullptr);
    EXPECT_EQ(host.LastLog()->Name(), GetParam().logName);
}

INSTANTIATE_TEST_SUITE_P(Files, LogName,
                         ::testing::Values(TitleCase{"AsBuilt", L"AVPluginManager.dll", L"AVPluginManager"},
                                           TitleCase{"TwoFullStops", L"Host.Plugin.Manager.dll", L"Host.Plugin.Manager"},
                                           TitleCase{"NoFullStop", L"PluginManagerModule", L"PluginManagerModule"}),
                         CaseName);

}  // namespace

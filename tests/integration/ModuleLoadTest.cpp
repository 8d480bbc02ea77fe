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

TEST(ModuleLoad, ZKDllIsFoundByItsPlainName) {
    hostside::UniqueModule module(LoadLibraryW(BuiltModule(AVPM_MANAGER_DLL).c_str()));
    ASSERT_TRUE(module.Valid());
    EXPECT_NE(GetProcAddress(module.Get(), "ZKDll"), nullptr);
    EXPECT_NE(GetProcAddress(module.Get(), "DllMain"), nullptr);
    EXPECT_EQ(GetProcAddress(module.Get(), "_ZKDll@4"), nullptr);
    EXPECT_EQ(GetProcAddress(module.Get(), "ZKDll@4"), nullptr);
}

// The built DLL takes only its own architecture's table size: 20 on x86, 40
// on x64; the other architecture's size is refused.
#if defined(_WIN64)
#define AVPM_OWN_SIZE_ONLY_TEST ZKDllFillsTheTableForSize40Only
const DWORD kWrongSizes[] = {24u, 20u};
#else
#define AVPM_OWN_SIZE_ONLY_TEST ZKDllFillsTheTableForSize20Only
const DWORD kWrongSizes[] = {24u, 40u};
#endif

TEST(ModuleLoad, AVPM_OWN_SIZE_ONLY_TEST) {
    LoadedModule module(BuiltModule(AVPM_MANAGER_DLL));
    ASSERT_TRUE(module.ok());
    EXPECT_EQ(module.ZKDll()(nullptr), E_POINTER);
    for (DWORD size : kWrongSizes) {
        ModuleFunctionTable wrong = {size, nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(module.ZKDll()(&wrong), E_FAIL) << size;
        EXPECT_EQ(wrong.pfnCreateInstance, nullptr) << size;
    }

    const ModuleFunctionTable& table = module.Functions();
    ASSERT_NE(table.pfnGetVersion, nullptr);
    DWORD v1 = 0, v2 = 0, v3 = 7;
    EXPECT_EQ(table.pfnGetVersion(&v1, &v2, &v3), S_OK);
    EXPECT_EQ(v1, 0x01000001u);
    EXPECT_EQ(v2, 1u);
    EXPECT_EQ(v3, 0u);
    const ComponentTemplate* components = nullptr;
    LONG count = 0;
    EXPECT_EQ(table.pfnGetComponentTable(&components, &count), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(components[0].pszName, L"AVPluginManager");
    EXPECT_TRUE(IsEqualGUID(*components[0].pClsid, CLSID_AVPluginManager));
}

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
    hostlog::LogHost host;
    {
        LoadedModule module(BuiltModule(AVPM_MANAGER_DLL));
        ASSERT_TRUE(module.ok());
        IAVPluginManager* manager = module.CreateManager(host.AsHost());
        ASSERT_NE(manager, nullptr);
        manager->Release();
        hostlog::LogHost later;
        manager = module.CreateManager(later.AsHost());
        manager->Release();
        EXPECT_EQ(later.CreateLogCalls(), 0) << "a bound log is never bound again";
        ASSERT_EQ(host.CreateLogCalls(), 1);
        EXPECT_EQ(host.LastLog()->References(), 2);
        EXPECT_EQ(host.Lines().size(), 4u);
    }
    EXPECT_EQ(host.LastLog()->References(), 1) << "process detach must release the module's reference";
}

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
    ASSERT_NE(host.LastLog(), nullptr);
    EXPECT_EQ(host.LastLog()->Name(), GetParam().logName);
}

INSTANTIATE_TEST_SUITE_P(Files, LogName,
                         ::testing::Values(TitleCase{"AsBuilt", L"AVPluginManager.dll", L"AVPluginManager"},
                                           TitleCase{"TwoFullStops", L"Host.Plugin.Manager.dll", L"Host.Plugin.Manager"},
                                           TitleCase{"NoFullStop", L"PluginManagerModule", L"PluginManagerModule"}),
                         CaseName);

TEST(ModuleLoad, CreateInstanceRefusesBadRequestsWithoutCreating) {
    LoadedModule module(BuiltModule(AVPM_MANAGER_DLL));
    ASSERT_TRUE(module.ok());
    ModuleCreateInstanceFn create = module.Functions().pfnCreateInstance;
    hostlog::LogHost host;
    const GUID iidUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    const GUID unknownClass = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(create(&CLSID_AVPluginManager, &iidUnknown, nullptr, host.AsHost(), nullptr), E_POINTER);
    EXPECT_EQ(create(nullptr, &iidUnknown, nullptr, host.AsHost(), &out), E_POINTER);
    EXPECT_EQ(create(&CLSID_AVPluginManager, nullptr, nullptr, host.AsHost(), &out), E_POINTER);
    EXPECT_EQ(create(&unknownClass, &iidUnknown, nullptr, host.AsHost(), &out), E_FAIL);
    EXPECT_EQ(create(&CLSID_AVPluginManager, &IID_IAVPluginManager, host.AsHost(), host.AsHost(), &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(create(&CLSID_AVPluginManager, &IID_ILogFactory, nullptr, host.AsHost(), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(module.Functions().pfnCanUnloadNow(), S_OK);
    EXPECT_EQ(host.CreateLogCalls(), 1) << "the first call binds the log even though it fails";
}

TEST(ModuleLoad, AnAggregatedManagerAnswersThroughItsOuterObject) {
    LoadedModule module(BuiltModule(AVPM_MANAGER_DLL));
    ASSERT_TRUE(module.ok());
    // A minimal outer object that holds the inner manager's own unknown.
    struct Outer : IUnknown {
        LONG references = 1;
        IUnknown* inner = nullptr;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return inner->QueryInterface(riid, ppv);  // the inner unknown is non-delegating
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
        ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    } outer;
    const GUID iidUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    ASSERT_EQ(module.Functions().pfnCreateInstance(&CLSID_AVPluginManager, &iidUnknown, &outer, nullptr,
                                                   reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    IAVPluginManager* manager = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IAVPluginManager, reinterpret_cast<void**>(&manager)), S_OK);
    EXPECT_EQ(outer.references, 2) << "the interface's reference counts on the outer object";
    EXPECT_EQ(manager->GetPluginCount(), 0);
    manager->Release();
    EXPECT_EQ(outer.references, 1);
    EXPECT_EQ(module.Functions().pfnCanUnloadNow(), S_FALSE);
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(module.Functions().pfnCanUnloadNow(), S_OK);
}

}  // namespace

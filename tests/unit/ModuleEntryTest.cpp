// ZKDll, the module functions and creation by class identifier.
#include <gtest/gtest.h>

#include "AVPluginManager/IAVPluginManager.h"
#include "CAVPluginManager.h"
#include "FrameworkSdk/CFrameUnknown.h"
#include "HostLog/HostLogService.h"
#include "ModuleEntry.h"
#include "ModuleLog.h"

using namespace AVPluginManager;
using FRAMEWORKSDK::LiveObjectCount;

namespace {

// A table is accepted only at its own architecture's size; the other
// architecture's (40 beside x86, 20 beside x64) is refused like any other.
#if defined(_WIN64)
#define AVPM_OWN_TABLE_SIZE_TEST FillsTheTableOnlyForSize40
const DWORD kRefusedSizes[] = {0u, 16u, 20u, 24u, 32u, 48u};
#else
#define AVPM_OWN_TABLE_SIZE_TEST FillsTheTableOnlyForSize20
const DWORD kRefusedSizes[] = {0u, 16u, 24u, 40u};
#endif

TEST(ZKDll, AVPM_OWN_TABLE_SIZE_TEST) {
    EXPECT_EQ(ZKDll(nullptr), E_POINTER);
    for (DWORD size : kRefusedSizes) {
        ModuleFunctionTable table = {};
        table.cbSize = size;
        EXPECT_EQ(ZKDll(&table), E_FAIL) << size;
        EXPECT_EQ(table.pfnCreateInstance, nullptr);
        EXPECT_EQ(table.pfnGetVersion, nullptr);
    }
    for (int call = 0; call < 2; ++call) {
        ModuleFunctionTable table = {MODULE_FUNCTION_TABLE_SIZE, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(ZKDll(&table), S_OK);
        EXPECT_EQ(table.pfnGetVersion, &ModuleGetVersion);
        EXPECT_EQ(table.pfnGetComponentTable, &ModuleGetComponentTable);
        EXPECT_EQ(table.pfnCanUnloadNow, &ModuleCanUnloadNow);
        EXPECT_EQ(table.pfnCreateInstance, &ModuleCreateInstance);
    }
}

TEST(ModuleFunctions, VersionAndComponentTable) {
    EXPECT_EQ(ModuleGetVersion(nullptr, nullptr, nullptr), S_OK);
    DWORD v1 = 9, v2 = 9, v3 = 9;
    ASSERT_EQ(ModuleGetVersion(&v1, &v2, &v3), S_OK);
    EXPECT_EQ(v1, 0x01000001u);
    EXPECT_EQ(v2, 1u);
    EXPECT_EQ(v3, 0u);

    EXPECT_EQ(ModuleGetComponentTable(nullptr, nullptr), S_OK);
    const ComponentTemplate* table = nullptr;
    LONG count = 0;
    ASSERT_EQ(ModuleGetComponentTable(&table, &count), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(table[0].pszName, L"AVPluginManager");
    EXPECT_TRUE(IsEqualGUID(*table[0].pClsid, CLSID_AVPluginManager));
    EXPECT_EQ(table[0].pReserved, nullptr);
    EXPECT_EQ(table[0].pfnCreateObject, &CAVPluginManager::CreateObject);
}

// Creation functions with every outcome a component may report.
int g_destroyed = 0;
class CTestComponent : public FRAMEWORKSDK::CFrameUnknown {
public:
    CTestComponent(IUnknown* outer, IUnknown* host) : CFrameUnknown(L"Test", outer, host) {}
    ~CTestComponent() override { ++g_destroyed; }
    IUnknown* Host() const { return GetHost(); }
};
IUnknown* g_lastHost = reinterpret_cast<IUnknown*>(0x1);

void* STDMETHODCALLTYPE NullUntouched(IUnknown*, IUnknown*, HRESULT*) { return nullptr; }
void* STDMETHODCALLTYPE NullWithSuccess(IUnknown*, IUnknown*, HRESULT* result) {
    *result = S_OK;
    return nullptr;
}
void* STDMETHODCALLTYPE NullWithFailure(IUnknown*, IUnknown*, HRESULT* result) {
    *result = E_ACCESSDENIED;
    return nullptr;
}
void* STDMETHODCALLTYPE ObjectWithFailure(IUnknown* outer, IUnknown* host, HRESULT* result) {
    *result = E_INVALIDARG;
    return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(new CTestComponent(outer, host));
}
void* STDMETHODCALLTYPE Good(IUnknown* outer, IUnknown* host, HRESULT* result) {
    *result = S_OK;
    g_lastHost = host;
    return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(new CTestComponent(outer, host));
}

const GUID kClsids[] = {
    {0xC0000001, 0, 0, {0}}, {0xC0000002, 0, 0, {0}}, {0xC0000003, 0, 0, {0}},
    {0xC0000004, 0, 0, {0}}, {0xC0000005, 0, 0, {0}}, {0xC0000006, 0, 0, {0}},
};
const ComponentTemplate kTable[] = {
    {L"NoClsid", nullptr, nullptr, &Good},
    {L"NoFunction", &kClsids[4], nullptr, nullptr},
    {L"NullUntouched", &kClsids[0], nullptr, &NullUntouched},
    {L"NullWithSuccess", &kClsids[1], nullptr, &NullWithSuccess},
    {L"NullWithFailure", &kClsids[2], nullptr, &NullWithFailure},
    {L"ObjectWithFailure", &kClsids[3], nullptr, &ObjectWithFailure},
    {L"Good", &kClsids[4], nullptr, &Good},  // found past the entry with the same identifier and no function
};
const LONG kCount = sizeof(kTable) / sizeof(kTable[0]);

TEST(CreateComponent, ReadsEveryOutcomeOfTheCreationFunction) {
    struct {
        const GUID* clsid;
        HRESULT expected;
    } cases[] = {
        {&kClsids[0], E_FAIL}, {&kClsids[1], E_OUTOFMEMORY}, {&kClsids[2], E_ACCESSDENIED},
        {&kClsids[3], E_INVALIDARG}, {&kClsids[5], E_FAIL},
    };
    for (const auto& c : cases) {
        LONG before = LiveObjectCount;
        g_destroyed = 0;
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(CreateComponent(kTable, kCount, c.clsid, &IID_IUnknown, nullptr, nullptr, &out),
                  c.expected);
        EXPECT_EQ(out, reinterpret_cast<void*>(0x1234)) << "ppv written on failure";
        EXPECT_EQ(LiveObjectCount, before);
        EXPECT_EQ(g_destroyed, c.clsid == &kClsids[3] ? 1 : 0);
    }
}

TEST(CreateComponent, HandsOutTheRequestedInterfaceWithOneReference) {
    hostlog::LogHost host;
    void* out = nullptr;
    ASSERT_EQ(CreateComponent(kTable, kCount, &kClsids[4], &IID_IUnknown, nullptr, host.AsHost(), &out),
              S_OK);
    EXPECT_EQ(g_lastHost, host.AsHost());
    auto* object = static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(out);
    EXPECT_EQ(object->NonDelegatingAddRef(), 2u);
    g_destroyed = 0;
    object->NonDelegatingRelease();
    EXPECT_EQ(object->NonDelegatingRelease(), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(CreateComponent, RefusesNullsAndAggregationForAnyOtherInterface) {
    LONG before = LiveObjectCount;
    void* out = reinterpret_cast<void*>(0x1234);
    const GUID& unk = IID_IUnknown;
    EXPECT_EQ(CreateComponent(kTable, kCount, nullptr, &unk, nullptr, nullptr, &out), E_POINTER);
    EXPECT_EQ(CreateComponent(kTable, kCount, &kClsids[4], nullptr, nullptr, nullptr, &out), E_POINTER);
    EXPECT_EQ(CreateComponent(kTable, kCount, &kClsids[4], &unk, nullptr, nullptr, nullptr), E_POINTER);
    hostlog::LogHost outer;
    EXPECT_EQ(CreateComponent(kTable, kCount, &kClsids[4], &IID_IAVPluginManager, outer.AsHost(), nullptr, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(LiveObjectCount, before);
    EXPECT_EQ(outer.References(), 0);
}

class ModuleCreateInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ReleaseModuleLog(); }
    void TearDown() override { ReleaseModuleLog(); }
    hostlog::LogHost host;
};

TEST_F(ModuleCreateInstanceTest, CreatesTheManagerByItsClassIdentifier) {
    LONG before = LiveObjectCount;
    // The module may unload once the last object is gone, so this test needs none alive before it.
    ASSERT_EQ(before, 0) << "an object of an earlier test is still alive";
    EXPECT_EQ(ModuleCanUnloadNow(), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(ModuleCreateInstance(&CLSID_AVPluginManager, &IID_IUnknown, nullptr, host.AsHost(),
                                   reinterpret_cast<void**>(&unknown)),
              S_OK);
    EXPECT_EQ(ModuleCanUnloadNow(), S_FALSE);
    IAVPluginManager* manager = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IAVPluginManager, reinterpret_cast<void**>(&manager)), S_OK);
    EXPECT_EQ(unknown->Release(), 1u);  // the count was 1 before the query
    EXPECT_EQ(manager->GetPluginCount(), 0);
    EXPECT_EQ(manager->Release(), 0u);
    EXPECT_EQ(LiveObjectCount, before);
    EXPECT_EQ(ModuleCanUnloadNow(), S_OK);
    EXPECT_EQ(host.Lines(), (std::vector<std::wstring>{L"Construction AVPluginManager Component.\n",
                                                       L"Destruction AVPluginManager Component.\n"}));
}

TEST_F(ModuleCreateInstanceTest, AnUnknownInterfaceDestroysTheNewManager) {
    LONG before = LiveObjectCount;
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(ModuleCreateInstance(&CLSID_AVPluginManager, &IID_ILogFactory, nullptr, host.AsHost(), &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(LiveObjectCount, before);
}

TEST_F(ModuleCreateInstanceTest, BindsTheLogEvenWhenNothingIsCreated) {
    const GUID unknownClass = {0xBAD, 0, 0, {0}};
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(ModuleCreateInstance(&unknownClass, &IID_IAVPluginManager, nullptr, host.AsHost(), &out), E_FAIL);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(ModuleCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, host.AsHost(), nullptr),
              E_POINTER);
    EXPECT_EQ(host.CreateLogCalls(), 1);
    ASSERT_NE(host.LastLog(), nullptr);
    // This program is the module here, so the log is named after its file.
    EXPECT_EQ(host.LastLog()->Name(), L"unit_tests");
}

TEST_F(ModuleCreateInstanceTest, ANullHostCreatesWithoutALog) {
    IAVPluginManager* manager = nullptr;
    ASSERT_EQ(ModuleCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, nullptr,
                                   reinterpret_cast<void**>(&manager)),
              S_OK);
    EXPECT_EQ(CurrentModuleLog(), nullptr);
    EXPECT_EQ(manager->Release(), 0u);
}

}  // namespace

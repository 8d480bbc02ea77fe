// ZKDll, the module functions and creation by class identifier: in this
// program and in the built DLL, and creation from a given table.
#include <gtest/gtest.h>

#include <memory>

#include "AVPluginManager/IAVPluginManager.h"
#include "manager/CAVPluginManager.h"
#include "CaseName.h"
#include "FrameworkSdk/CFrameUnknown.h"
#include "HostLog/HostLogService.h"
#include "ModuleEntry.h"
#include "ModuleHost.h"
#include "ModuleLog.h"
#include "TestModules.h"
#include "TestPaths.h"

using namespace AVPluginManager;
using FRAMEWORKSDK::LiveObjectCount;

namespace {

// The module's entry as a host sees it, from two sources: the module's code
// linked into this program, and the built DLL loaded from disk.
struct EntrySource {
    const char* what;
    // True takes the entry from the DLL on disk, false from the code linked in here. It also turns
    // off the checks against this program's own function addresses, which a separately loaded copy
    // can't match.
    bool built;
    const wchar_t* logName;  // the log is named after the module's file
};

// Each test here runs once per source and reaches the module through the table that SetUp fills,
// so the same expectations hold for the linked code and for the DLL.
class ModuleEntry : public ::testing::TestWithParam<EntrySource> {
protected:
    void SetUp() override {
        // The bound log outlives a single test. One left over here would keep the next creation
        // from asking its host for a log, and the count of one CreateLog call would come out as
        // zero.
        ReleaseModuleLog();
        if (GetParam().built) {
            module.reset(new testing_support::LoadedModule(testing_support::BuiltModule(AVPM_MANAGER_DLL)));
            // A fatal failure in SetUp skips the test body, so no test goes on to call through a
            // module that did not load.
            ASSERT_TRUE(module->ok());
            zkdll = module->ZKDll();
        }
        // The caller states the size before the call, and ZKDll judges the table by it. The four
        // pointers start null, so whatever they hold afterwards came from the call.
        ModuleFunctionTable table = {MODULE_FUNCTION_TABLE_SIZE, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(zkdll(&table), S_OK);
        functions = table;
    }
    void TearDown() override {
        // For the built source the pointers in functions lead into the loaded DLL, so nothing may
        // call through them after this.
        module.reset();
        ReleaseModuleLog();
    }

    std::unique_ptr<testing_support::LoadedModule> module;
    // Starts as the linked entry; SetUp replaces it only for the built source.
    ZKDllFn zkdll = &::ZKDll;
    ModuleFunctionTable functions = {};
};

// A table is accepted only at its own architecture's size (20 on x86, 40 on
// x64); the other architecture's is refused like any other.
#if defined(_WIN64)
const DWORD kRefusedSizes[] = {0u, 16u, 20u, 24u, 32u, 48u};
#else
// The accepted size is a four-byte size field and four pointers: 4 + 4 * 4 = 20 here, and 8 + 4 *
// 8 = 40 on x64, where the field is padded to eight bytes. So 16 and 24 are one pointer too few
// and one too many.
const DWORD kRefusedSizes[] = {0u, 16u, 24u, 40u};
#endif

TEST_P(ModuleEntry, ZKDllFillsTheTableOnlyAtItsOwnArchitecturesSize) {
    EXPECT_EQ(zkdll(nullptr), E_POINTER);
    for (DWORD size : kRefusedSizes) {
        ModuleFunctionTable table = {};
        table.cbSize = size;
        EXPECT_EQ(zkdll(&table), E_FAIL) << size;
        // A refused table must stay unfilled, so a caller that ignores the result finds null and
        // not a function laid out for another size.
        EXPECT_EQ(table.pfnCreateInstance, nullptr) << size;
        EXPECT_EQ(table.pfnGetVersion, nullptr) << size;
    }
    // Filling is repeatable: a second call succeeds as well and gives the same pointers that SetUp
    // got.
    for (int call = 0; call < 2; ++call) {
        ModuleFunctionTable table = {MODULE_FUNCTION_TABLE_SIZE, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(zkdll(&table), S_OK);
        EXPECT_EQ(table.cbSize, MODULE_FUNCTION_TABLE_SIZE);
        EXPECT_EQ(table.pfnGetVersion, functions.pfnGetVersion);
        EXPECT_EQ(table.pfnGetComponentTable, functions.pfnGetComponentTable);
        EXPECT_EQ(table.pfnCanUnloadNow, functions.pfnCanUnloadNow);
        EXPECT_EQ(table.pfnCreateInstance, functions.pfnCreateInstance);
    }
    if (!GetParam().built) {
        EXPECT_EQ(functions.pfnGetVersion, &ModuleGetVersion);
        EXPECT_EQ(functions.pfnGetComponentTable, &ModuleGetComponentTable);
        EXPECT_EQ(functions.pfnCanUnloadNow, &ModuleCanUnloadNow);
        EXPECT_EQ(functions.pfnCreateInstance, &ModuleCreateInstance);
    }
}

TEST_P(ModuleEntry, VersionAndComponentTable) {
    // Each out pointer is optional, and passing none of them still succeeds.
    EXPECT_EQ(functions.pfnGetVersion(nullptr, nullptr, nullptr), S_OK);
    // The start value 9 differs from all three results, so the zero expected in v3 proves that it
    // was written.
    DWORD v1 = 9, v2 = 9, v3 = 9;
    ASSERT_EQ(functions.pfnGetVersion(&v1, &v2, &v3), S_OK);
    EXPECT_EQ(v1, 0x01000001u);
    EXPECT_EQ(v2, 1u);
    EXPECT_EQ(v3, 0u);

    EXPECT_EQ(functions.pfnGetComponentTable(nullptr, nullptr), S_OK);
    const ComponentTemplate* table = nullptr;
    LONG count = 0;
    ASSERT_EQ(functions.pfnGetComponentTable(&table, &count), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(table[0].pszName, L"AVPluginManager");
    // Compared by value, because the DLL carries its own copy of the identifier at another
    // address.
    EXPECT_TRUE(IsEqualGUID(*table[0].pClsid, CLSID_AVPluginManager));
    EXPECT_EQ(table[0].pReserved, nullptr);
    EXPECT_NE(table[0].pfnCreateObject, nullptr);
    if (!GetParam().built) {
        EXPECT_EQ(table[0].pfnCreateObject, &CAVPluginManager::CreateObject);
    }
}

// Bad requests create nothing and leave the out pointer as it was, except an
// interface the manager lacks, which gives null. The first call binds the log
// although it fails, and no later one asks again.
TEST_P(ModuleEntry, CreateInstanceRefusesBadRequestsWithoutCreating) {
    hostlog::LogHost host;
    hostlog::LogHost outer;
    const GUID unknownClass = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // A marker that is never dereferenced. Being neither null nor a real object, it tells an out
    // pointer left alone from one set to null.
    void* const untouched = reinterpret_cast<void*>(0x1);
    void* out = untouched;
    const struct {
        const char* what;
        const GUID* clsid;
        const GUID* iid;
        IUnknown* outer;
        void** ppv;
        HRESULT expected;
        void* after;
    } requests[] = {
        {"no out pointer", &CLSID_AVPluginManager, &IID_IUnknown, nullptr, nullptr, E_POINTER, untouched},
        {"no class", nullptr, &IID_IUnknown, nullptr, &out, E_POINTER, untouched},
        {"no interface", &CLSID_AVPluginManager, nullptr, nullptr, &out, E_POINTER, untouched},
        {"an unknown class", &unknownClass, &IID_IUnknown, nullptr, &out, E_FAIL, untouched},
        {"aggregation for another interface", &CLSID_AVPluginManager, &IID_IAVPluginManager, outer.AsHost(), &out,
         CLASS_E_NOAGGREGATION, untouched},
        {"an interface the manager lacks", &CLSID_AVPluginManager, &IID_ILogFactory, nullptr, &out, E_NOINTERFACE,
         nullptr},
    };
    for (const auto& r : requests) {
        // Set again for each request, so a value written by one can't pass for the result of the
        // next.
        out = untouched;
        EXPECT_EQ(functions.pfnCreateInstance(r.clsid, r.iid, r.outer, host.AsHost(), r.ppv), r.expected) << r.what;
        EXPECT_EQ(out, r.after) << r.what;
        // This also needs every object of earlier tests to be gone, since the linked source shares
        // its live count with the whole program.
        EXPECT_EQ(functions.pfnCanUnloadNow(), S_OK) << r.what << ": an object is still alive";
    }
    EXPECT_EQ(outer.References(), 0) << "the outer object was kept";
    EXPECT_EQ(host.CreateLogCalls(), 1);
    ASSERT_NE(host.LastLog(), nullptr);
    EXPECT_EQ(host.LastLog()->Name(), GetParam().logName);
}

INSTANTIATE_TEST_SUITE_P(Sources, ModuleEntry,
                         ::testing::Values(EntrySource{"CoreManager", false, L"unit_tests"},
                                           EntrySource{"BuiltManager", true, L"AVPluginManager"}),
                         testing_support::CaseName);

// Creation functions with every outcome a component may report.
int g_destroyed = 0;
// Counts its destructions in g_destroyed, which lets a test see that a component was freed and not
// merely dropped.
class CTestComponent : public FRAMEWORKSDK::CFrameUnknown {
public:
    CTestComponent(IUnknown* outer, IUnknown* host) : CFrameUnknown(L"Test", outer, host) {}
    ~CTestComponent() override { ++g_destroyed; }
    IUnknown* Host() const { return GetHost(); }
};
// Starts neither null nor valid, so a null host handed to Good would differ from Good never having
// run.
IUnknown* g_lastHost = reinterpret_cast<IUnknown*>(0x1);

// Leaves the result as the caller set it, so the E_FAIL expected for this entry is the value
// CreateComponent put there before the call.
void* STDMETHODCALLTYPE NullUntouched(IUnknown*, IUnknown*, HRESULT*) { return nullptr; }
// Success without an object is a contradiction, which CreateComponent must report as E_OUTOFMEMORY
// and not pass on as S_OK.
void* STDMETHODCALLTYPE NullWithSuccess(IUnknown*, IUnknown*, HRESULT* result) {
    *result = S_OK;
    return nullptr;
}
void* STDMETHODCALLTYPE NullWithFailure(IUnknown*, IUnknown*, HRESULT* result) {
    *result = E_ACCESSDENIED;
    return nullptr;
}
// Hands over an object together with a failure. No one else holds the pointer, so CreateComponent
// has to destroy the object before it returns the error.
void* STDMETHODCALLTYPE ObjectWithFailure(IUnknown* outer, IUnknown* host, HRESULT* result) {
    *result = E_INVALIDARG;
    // The cast comes before the conversion to void*, because the receiver casts back to this same
    // base. A void* made from the derived pointer could point to the wrong subobject.
    return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(new CTestComponent(outer, host));
}
void* STDMETHODCALLTYPE Good(IUnknown* outer, IUnknown* host, HRESULT* result) {
    *result = S_OK;
    g_lastHost = host;
    return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(new CTestComponent(outer, host));
}

// The first four belong to the failing functions and the fifth to Good. The sixth is in no table
// entry and stands for an unknown class.
const GUID kClsids[] = {
    {0xC0000001, 0, 0, {0}}, {0xC0000002, 0, 0, {0}}, {0xC0000003, 0, 0, {0}},
    {0xC0000004, 0, 0, {0}}, {0xC0000005, 0, 0, {0}}, {0xC0000006, 0, 0, {0}},
};
// The first entry has no identifier, so every search has to step over a null pointer before it can
// reach a match.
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
        // Only the fourth identifier leads to a function that makes an object and then fails, so
        // one destruction is due there and none elsewhere.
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
    // Adding a reference gives 2, so exactly one was handed out. The two releases below then take
    // the count from 2 to 1 to 0, and the last destroys the object.
    EXPECT_EQ(object->NonDelegatingAddRef(), 2u);
    g_destroyed = 0;
    object->NonDelegatingRelease();
    EXPECT_EQ(object->NonDelegatingRelease(), 0u);
    EXPECT_EQ(g_destroyed, 1);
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
    // One live object is enough to hold the module in memory.
    EXPECT_EQ(ModuleCanUnloadNow(), S_FALSE);
    IAVPluginManager* manager = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IAVPluginManager, reinterpret_cast<void**>(&manager)), S_OK);
    EXPECT_EQ(unknown->Release(), 1u);  // the count was 1 before the query
    EXPECT_EQ(manager->GetPluginCount(), 0);
    // The interface shares its count with the unknown it was queried from, so this release is the
    // last one and destroys the manager.
    EXPECT_EQ(manager->Release(), 0u);
    EXPECT_EQ(LiveObjectCount, before);
    EXPECT_EQ(ModuleCanUnloadNow(), S_OK);
    // The destruction line arrives too, so the log stays bound after the last object is gone,
    // until ReleaseModuleLog gives it back.
    EXPECT_EQ(host.Lines(), (std::vector<std::wstring>{L"Construction AVPluginManager Component.\n",
                                                       L"Destruction AVPluginManager Component.\n"}));
}

// Binding a log to a null host fails, but creation does not depend on it: the manager is still
// made and released, just without any log lines.
TEST_F(ModuleCreateInstanceTest, ANullHostCreatesWithoutALog) {
    IAVPluginManager* manager = nullptr;
    ASSERT_EQ(ModuleCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, nullptr,
                                   reinterpret_cast<void**>(&manager)),
              S_OK);
    EXPECT_EQ(CurrentModuleLog(), nullptr);
    EXPECT_EQ(manager->Release(), 0u);
}

}  // namespace

// The instance wrapper over a record filled by a real test plugin module.
#include <gtest/gtest.h>

#include <cstring>

#include "manager/CAVPluginWrap.h"
#include "CaseName.h"
#include "HostSide/ManagerModule.h"
#include "Journal.h"
#include "TempTree.h"
#include "TestPaths.h"

using namespace testing_support;
using AVPluginManager::CAVPluginWrap;
using AVPluginManager::PluginEntry;

namespace {

// Checks CAVPluginWrap against a plugin DLL loaded from a temporary folder, judging each call by
// the events the module journals. Set-up configures the module by file name, loads it and lets it
// fill the entry's record; the tests then build wrappers from that record and a handle made by the
// plugin's own create function. Three parameterised tests run over a table of the nine methods,
// and the plain tests cover type and flags, two instances side by side and the wrapper's hold on
// its record.
class PluginWrap : public ::testing::Test {
protected:
    void SetUp() override {
        path = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, L"AVPlugin_W.dll");
        TcModuleConfig config = ModuleWith(1, 40, 0xA5A5A5A5);
        config.plugins[0].type = 0x10203040;
        for (int n = 1; n <= 9; ++n) config.plugins[0].methodResult[n] = 0;
        // Must come before Fill(), since the type and flags set here reach the tests through the
        // record; the name has to match the copied file's.
        TcConfigure(L"AVPlugin_W.dll", &config);
        module.Reset(LoadLibraryW(path.c_str()));
        ASSERT_TRUE(module.Valid());
        Fill();
    }
    void Fill() {
        auto getInfo = hostside::ExportAs<ZKAVPluginGetInfoFn>(module.Get(), AVPLUGIN_GETINFO_EXPORT);
        ASSERT_EQ(getInfo(0, &entry.info), S_OK);
    }
    // Reads the whole configuration back and changes one slot, so the type, flags and other
    // methods' results stay as set.
    void SetMethodResult(int method, LONG result) {
        TcModuleConfig config;
        TcGetConfig(L"AVPlugin_W.dll", &config);
        config.plugins[0].methodResult[method] = result;
        TcConfigure(L"AVPlugin_W.dll", &config);
    }
    AVPluginHandle NewHandle() { return entry.info.pfnCreate(nullptr, 0); }

    JournalScope journal;
    TempTree tree;
    std::wstring path;
    // Declared after tree and so destroyed before it: Windows does not delete a DLL file that is
    // still loaded.
    hostside::UniqueModule module;
    PluginEntry entry;
};

using Call = HRESULT (*)(IAVPlugin*);
struct MethodCase {
    const char* what;
    // Counts from 1, and serves both as index into methodResult and as the number expected in the
    // journal.
    int method;
    int argCount;
    Call call;
};

class EachMethod : public PluginWrap, public ::testing::WithParamInterface<MethodCase> {};

const MethodCase kMethods[] = {
    {"Method1", 1, 1, [](IAVPlugin* p) { return p->Method1(11); }},
    {"Method2", 2, 1, [](IAVPlugin* p) { return p->Method2(11); }},
    {"Method3", 3, 2, [](IAVPlugin* p) { return p->Method3(11, 22); }},
    {"Method4", 4, 3, [](IAVPlugin* p) { return p->Method4(11, 22, 33); }},
    {"Method5", 5, 2, [](IAVPlugin* p) { return p->Method5(11, 22); }},
    {"Method6", 6, 1, [](IAVPlugin* p) { return p->Method6(11); }},
    {"Method7", 7, 4, [](IAVPlugin* p) { return p->Method7(11, 22, 33, 44); }},
    {"Method8", 8, 3, [](IAVPlugin* p) { return p->Method8(11, 22, 33); }},
    {"Method9", 9, 3, [](IAVPlugin* p) { return p->Method9(11, 22, 33); }},
};

TEST_P(EachMethod, ReachesOnlyItsOwnFunctionWithTheHandleAndArgumentsInOrder) {
    AVPluginHandle handle = NewHandle();
    CAVPluginWrap wrap(entry, handle);
    EXPECT_EQ(GetParam().call(&wrap), S_OK);
    std::vector<TcEvent> methods = EventsOfKind(TC_EV_METHOD);
    // One event in total also proves that no neighbouring function was called.
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0].method, GetParam().method);
    EXPECT_EQ(methods[0].handle, handle);
    const AVPluginArg expected[4] = {11, 22, 33, 44};
    for (int i = 0; i < 4; ++i) {
        // Unused slots must read 0: Method5 takes two arguments, so 11, 22, 0, 0 is expected.
        EXPECT_EQ(methods[0].args[i], i < GetParam().argCount ? expected[i] : 0u) << "argument " << i;
    }
}

TEST_P(EachMethod, MapsThePluginResult) {
    // Methods 1 to 6 ignore what the plugin returns; 7 to 9 fail on anything but 0.
    for (LONG result : {1L, -1L, static_cast<LONG>(0x80000000), static_cast<LONG>(0x80004005)}) {
        // A result of 1 would pass SUCCEEDED as an HRESULT, yet Method7 must still turn it into
        // E_FAIL.
        SetMethodResult(GetParam().method, result);
        CAVPluginWrap wrap(entry, NewHandle());
        EXPECT_EQ(GetParam().call(&wrap), GetParam().method >= 7 ? E_FAIL : S_OK) << result;
    }
    SetMethodResult(GetParam().method, 0);
    CAVPluginWrap wrap(entry, NewHandle());
    EXPECT_EQ(GetParam().call(&wrap), S_OK);
}

TEST_P(EachMethod, WithoutAHandleReportsEHandleAndCallsNothing) {
    {
        // The inner scope ends the wrapper before the journal is read, so its destructor is
        // covered too.
        CAVPluginWrap wrap(entry, 0);
        EXPECT_EQ(GetParam().call(&wrap), E_HANDLE);
    }
    EXPECT_TRUE(EventsOfKind(TC_EV_METHOD).empty());
    EXPECT_TRUE(EventsOfKind(TC_EV_DESTROY).empty());
}

INSTANTIATE_TEST_SUITE_P(Methods, EachMethod, ::testing::ValuesIn(kMethods),
                         CaseName);

TEST_F(PluginWrap, TypeAndFlagsComeFromTheRecordWithOrWithoutAHandle) {
    CAVPluginWrap live(entry, NewHandle());
    CAVPluginWrap empty(entry, 0);
    for (CAVPluginWrap* wrap : {&live, &empty}) {
        EXPECT_EQ(wrap->GetType(), 0x10203040u);
        EXPECT_EQ(wrap->GetFlags(), 0xA5A5A5A5u);
    }
}

TEST_F(PluginWrap, TwoInstancesKeepTheirOwnHandlesAndEndOnce) {
    AVPluginHandle first = NewHandle();
    AVPluginHandle second = NewHandle();
    // On the heap, so that it can end while b is still in use.
    auto* a = new CAVPluginWrap(entry, first);
    CAVPluginWrap b(entry, second);
    delete a;
    std::vector<TcEvent> destroys = EventsOfKind(TC_EV_DESTROY);
    ASSERT_EQ(destroys.size(), 1u);
    EXPECT_EQ(destroys[0].handle, first);
    EXPECT_EQ(b.Method7(1, 2, 3, 4), S_OK);
    EXPECT_EQ(EventsOfKind(TC_EV_METHOD)[0].handle, second);
    EXPECT_EQ(TcDestroyCount(first), 1);
    EXPECT_EQ(TcDestroyCount(second), 0);
}

TEST_F(PluginWrap, KeepsItsOwnCopyOfTheRecord) {
    CAVPluginWrap wrap(entry, NewHandle());
    // Clears the function pointers too, so the handle has to be made first; a wrapper that only
    // referred to the entry would now report type 0.
    std::memset(&entry.info, 0, sizeof(entry.info));
    EXPECT_EQ(wrap.GetType(), 0x10203040u);
    EXPECT_EQ(wrap.Method1(5), S_OK);
}

}  // namespace

// Finding, loading and registering plugin modules from real folders on disk.
#include <gtest/gtest.h>

#include "CoreManager.h"

using namespace testing_support;

namespace {

class Discovery : public ManagerTest {};

TEST_F(Discovery, LoadsAModuleWithTheExactLogLines) {
    std::wstring path = AddPlugin(L"AVPlugin_A.dll", 2, 1);
    EXPECT_EQ(manager->InitPlugins(tree.Root().c_str()), S_OK);

    // The whole log is compared, so an extra line, a missing one or a changed order fails as well
    // as a changed text. The plugin names carry the module's number and then the index: number 1
    // with two plugins gives Plugin1.0 and Plugin1.1.
    std::vector<std::wstring> expected = {
        L"InitPlugins,PluginPath = " + tree.Root() + L".\n",
        L"TryLoadPluginDll,PluginDll = " + path + L".\n",
        L"GetAVPluginInfo 0 success,name = Plugin1.0,DllPath = " + path + L".\n",
        L"GetAVPluginInfo 1 success,name = Plugin1.1,DllPath = " + path + L".\n",
        L"TryLoadPluginDll Successed,DllPath = " + path + L".\n",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(manager->GetPluginCount(), 2);
    EXPECT_EQ(manager->LibraryCount(), 1);
    int library = -1;
    // Entry 1 is the module's second plugin; it must point to the same single library, at position
    // 0.
    ASSERT_TRUE(manager->EntryLibraryIndex(1, &library));
    EXPECT_EQ(library, 0);
}

TEST_F(Discovery, RootFirstThenImmediateSubfoldersOnly) {
    tree.MakeDir(L"sub\\deeper");
    AddPlugin(L"AVPlugin_Root.dll", 1, 1);
    AddPlugin(L"sub\\AVPlugin_Sub.dll", 1, 2);
    AddPlugin(L"sub\\deeper\\AVPlugin_Deep.dll", 1, 3);
    manager->InitPlugins(tree.Root().c_str());

    // The order shows that the root is searched before its subfolder, and the absent Plugin3.0
    // that the walk stops one level down.
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Plugin1.0", L"Plugin2.0"}));
    // The log is searched too, because a visit to the deeper folder that registered nothing would
    // not show in the names.
    for (const std::wstring& line : Lines()) {
        EXPECT_EQ(line.find(L"deeper"), std::wstring::npos) << "a sub-subfolder was visited: " << hostlog::ToUtf8(line);
    }
}

TEST_F(Discovery, OnlyAVPluginDllNamesAreOffered) {
    AddPlugin(L"AVPlugin_A.dll", 1, 1);
    tree.CopyModule(AVPM_TEST_PLUGIN_DLL, L"Other.dll");
    tree.CopyModule(AVPM_TEST_PLUGIN_DLL, L"AVPlugin_A.dll.bak");
    manager->InitPlugins(tree.Root().c_str());
    EXPECT_EQ(manager->LibraryCount(), 1);
    // Counting attach events catches a module that was loaded and then let go again, which the
    // library count alone would miss.
    EXPECT_EQ(EventsOfKind(TC_EV_ATTACH).size(), 1u);
}

TEST_F(Discovery, PositiveResultSuchAsSFalseIsSuccess) {
    TcModuleConfig config = ModuleWith(2, 6);
    // S_FALSE is 1, a success code other than S_OK, so a comparison with S_OK would wrongly reject
    // this module.
    config.countResult = S_FALSE;
    AddPlugin(L"AVPlugin_F.dll", config);
    manager->InitPlugins(tree.Root().c_str());

    std::vector<TcEvent> infos = EventsOfKind(TC_EV_GETINFO);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].index, 0);
    EXPECT_EQ(infos[1].index, 1);
    EXPECT_EQ(manager->GetPluginCount(), 2);
}

TEST_F(Discovery, AFailedIndexIsSkippedAndTheOthersKeepTheirOrder) {
    TcModuleConfig config = ModuleWith(3, 8);
    // Bit i of the mask makes index i fail: 1u << 1 is 2, which fails the middle one of the
    // indexes 0, 1 and 2.
    config.infoFailMask = 1u << 1;
    std::wstring path = AddPlugin(L"AVPlugin_I.dll", config);
    manager->InitPlugins(tree.Root().c_str());

    EXPECT_TRUE(Contains(Lines(), L"GetAVPluginInfo 1 failed,DllPath = " + path + L".\n"));
    // The names keep the index inside the module while the registry closes the gap, so registry
    // entry 1 is the module's index 2.
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Plugin8.0", L"Plugin8.2"}));
    int first = -1, second = -1;
    ASSERT_TRUE(manager->EntryLibraryIndex(0, &first));
    ASSERT_TRUE(manager->EntryLibraryIndex(1, &second));
    EXPECT_EQ(first, second);
}

TEST_F(Discovery, AModuleWhoseEveryIndexFailsStaysLoadedAndARescanLoadsItAgain) {
    TcModuleConfig config = ModuleWith(2, 9);
    // Bits 0 and 1 are set, which covers both of the module's plugins.
    config.infoFailMask = 0x3;
    std::wstring path = AddPlugin(L"AVPlugin_E.dll", config);
    manager->InitPlugins(tree.Root().c_str());

    EXPECT_TRUE(Contains(Lines(), L"TryLoadPluginDll Successed,DllPath = " + path + L".\n"));
    EXPECT_EQ(manager->GetPluginCount(), 0);
    // The module counts as loaded although it registered nothing: keeping a library does not
    // depend on having an entry for it.
    EXPECT_EQ(manager->LibraryCount(), 1);
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);

    // Still uninitialised: a second call scans again and keeps a second load.
    manager->InitPlugins(tree.Root().c_str());
    // The list now holds the same path twice, and each of the two scans asked the module for its
    // count once.
    EXPECT_EQ(manager->LibraryCount(), 2);
    EXPECT_EQ(EventsOfKind(TC_EV_GETCOUNT).size(), 2u);
}

TEST_F(Discovery, SecondInitPluginsOnlySaysAlreadyInitialized) {
    AddPlugin(L"AVPlugin_A.dll", 1, 1);
    manager->InitPlugins(tree.Root().c_str());
    // Drops the lines of the first call, so that what follows compares the later calls alone.
    host.ClearLines();
    // The good path, null, the empty string and a missing folder all get the same answer, so the
    // check for being initialised has to come before the path is used.
    for (const WCHAR* path : {tree.Root().c_str(), static_cast<const WCHAR*>(nullptr), L"", L"Z:\\nowhere"}) {
        EXPECT_EQ(manager->InitPlugins(path), S_OK);
    }
    EXPECT_EQ(Lines(), std::vector<std::wstring>(4, L"AVPluginManager is already initialized.\n"));
    // Still the one count query of the first call: the four later calls did not reach the module.
    EXPECT_EQ(EventsOfKind(TC_EV_GETCOUNT).size(), 1u);
}

TEST_F(Discovery, EachModuleLoadsWithItsFolderCurrentAndTheOldOneComesBack) {
    tree.MakeDir(L"sub");
    AddPlugin(L"AVPlugin_R.dll", 1, 1);
    AddPlugin(L"sub\\AVPlugin_S.dll", 1, 2);
    std::wstring before = CurrentDirectory();
    manager->InitPlugins(tree.Root().c_str());

    EXPECT_EQ(CurrentDirectory(), before);
    std::vector<TcEvent> counts = EventsOfKind(TC_EV_GETCOUNT);
    std::vector<TcEvent> attaches = EventsOfKind(TC_EV_ATTACH);
    ASSERT_EQ(counts.size(), 2u);
    ASSERT_EQ(attaches.size(), 2u);
    // The recorded directories have no final backslash, so the root's is cut off before comparing.
    // The subfolder's path is built without one.
    std::wstring root = tree.Root().substr(0, tree.Root().size() - 1);
    // The folder must be current both at the attach and at the count query, so setting it for just
    // one of them fails here. The modules are checked in load order, root before subfolder.
    EXPECT_EQ(std::wstring(attaches[0].currentDirectory), root);
    EXPECT_EQ(std::wstring(counts[0].currentDirectory), root);
    EXPECT_EQ(std::wstring(attaches[1].currentDirectory), tree.Path(L"sub"));
    EXPECT_EQ(std::wstring(counts[1].currentDirectory), tree.Path(L"sub"));
}

struct RootCase {
    const char* what;
    std::wstring suffix;    // appended to the tree's root without its backslash
    std::wstring expected;  // what the log shows appended to the same
};

class RootSpelling : public Discovery, public ::testing::WithParamInterface<RootCase> {};

TEST_P(RootSpelling, GetsExactlyOneTrailingBackslash) {
    AddPlugin(L"AVPlugin_A.dll", 1, 1);
    std::wstring base = tree.Root().substr(0, tree.Root().size() - 1);
    manager->InitPlugins((base + GetParam().suffix).c_str());
    // Stops the test here if nothing was logged, since the next line reads the first element.
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines()[0], L"InitPlugins,PluginPath = " + base + GetParam().expected + L".\n");
    EXPECT_EQ(manager->GetPluginCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Roots, RootSpelling,
                         ::testing::Values(RootCase{"NoSeparator", L"", L"\\"}, RootCase{"Backslash", L"\\", L"\\"},
                                           RootCase{"ForwardSlash", L"/", L"/\\"}),
                         CaseName);

TEST_F(Discovery, AMissingRootRegistersNothingAndSucceeds) {
    std::wstring root = tree.Path(L"absent\\");
    // A folder that cannot be searched is not an error to the caller; the opening log line is the
    // one trace of the call.
    EXPECT_EQ(manager->InitPlugins(root.c_str()), S_OK);
    EXPECT_EQ(Lines(), std::vector<std::wstring>{L"InitPlugins,PluginPath = " + root + L".\n"});
    EXPECT_EQ(manager->GetPluginCount(), 0);
}

TEST_F(Discovery, ANameOf63UnitsIsKeptWhole) {
    TcModuleConfig config = ModuleWith(1, 14);
    std::wstring name(63, L'n');
    // lstrcpynW copies at most one unit less than its limit and then adds the null, so
    // TC_NAME_UNITS must be at least 64 for the 63 letters to arrive whole.
    lstrcpynW(config.plugins[0].name, name.c_str(), TC_NAME_UNITS);
    std::wstring path = AddPlugin(L"AVPlugin_L.dll", config);
    manager->InitPlugins(tree.Root().c_str());
    EXPECT_EQ(Names(), std::vector<std::wstring>{name});
    EXPECT_TRUE(Contains(Lines(), L"GetAVPluginInfo 0 success,name = " + name + L",DllPath = " + path + L".\n"));
}

TEST_F(Discovery, NullPathToTryLoadPluginDllWritesNothing) {
    EXPECT_EQ(manager->TryLoadPluginDll(nullptr), 0);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Discovery, TryLoadPluginDllReportsWhetherTheModuleWasKept) {
    std::wstring good = AddPlugin(L"AVPlugin_G.dll", 1, 1);
    // Has a fitting name but is no module, so the refusal comes from the failed load and not from
    // the name.
    std::wstring text = tree.WriteFile(L"AVPlugin_T.dll", "text");
    EXPECT_EQ(manager->TryLoadPluginDll(good.c_str()), 1);
    EXPECT_EQ(manager->TryLoadPluginDll(text.c_str()), 0);
}

// A path longer than the module record can hold is refused before the loader sees it.
TEST_F(Discovery, TryLoadPluginDllRefusesAPathLongerThanItsRecord) {
    // The file name alone is past the 260 units of MAX_PATH. No such file is created, and none is
    // needed, as the path is refused before anything is opened.
    std::wstring path = tree.Root() + std::wstring(300, L'p') + L".dll";
    EXPECT_EQ(manager->TryLoadPluginDll(path.c_str()), 0);
    EXPECT_EQ(Lines(), (std::vector<std::wstring>{
                           L"TryLoadPluginDll,PluginDll = " + path + L".\n",
                           L"TryLoadPluginDll,PluginDll path is too long,PluginDll = " + path + L".\n"}));
}

}  // namespace

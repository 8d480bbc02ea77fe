// Plugin roots and module paths at and past the 260-unit buffers, long and
// relative current directories, forward slashes and names beyond ASCII.
// Every case checks that the current directory comes back (HostedManager::Init).
#include <gtest/gtest.h>

#include <functional>

#include "Reliability.h"

using namespace reliability;
using testing_support::CurrentDirectory;
using testing_support::FileName;
using testing_support::ModuleWith;

namespace {

class Paths : public HostedManager {
protected:
    // Puts the test plugin at a full path inside the tree, of any length,
    // configured by its file name.
    std::wstring PlaceModule(const std::wstring& dir, const std::wstring& file, unsigned seed) {
        return AddPlugin((dir + file).substr(tree.Root().size()), 1, seed);
    }
    static std::vector<std::wstring> LoadedLines(const std::wstring& path, unsigned seed) {
        return {L"TryLoadPluginDll,PluginDll = " + path + L".\n",
                L"GetAVPluginInfo 0 success,name = Plugin" + std::to_wstring(seed) + L".0,DllPath = " + path + L".\n",
                L"TryLoadPluginDll Successed,DllPath = " + path + L".\n"};
    }
};

void ExpectLines(const std::vector<std::wstring>& actual, const std::vector<std::wstring>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Utf8(actual[i]), Utf8(expected[i])) << "line " << i;
}

// Each case lays out a tree and says what InitPlugins is given, which lines it
// must write (all of them, in order) and how many plugins it registers.
struct LimitCase {
    const char* what;
    std::function<void(class PathLimit&, std::wstring* root, std::vector<std::wstring>* lines)> lay;
    LONG registered;
};

class PathLimit : public Paths, public ::testing::WithParamInterface<LimitCase> {
public:
    using Paths::PlaceModule;
    using Paths::LoadedLines;
    testing_support::TempTree& Tree() { return tree; }
};

const wchar_t kShortFile[] = L"AVPlugin_x.dll";    // 14 units, as long as the search pattern
const wchar_t kLongerFile[] = L"AVPlugin_xy.dll";  // 15 units

std::vector<LimitCase> Limits() {
    return {
        {"ModulePathOf259Loads",
         [](PathLimit& f, std::wstring* root, std::vector<std::wstring>* lines) {
             *root = f.Tree().MakeDirOfLength(259 - 14);
             std::wstring path = f.PlaceModule(*root, kShortFile, 1);
             *lines = {L"InitPlugins,PluginPath = " + *root + L".\n"};
             for (const std::wstring& line : PathLimit::LoadedLines(path, 1)) lines->push_back(line);
         },
         1},
        {"ModulePathOf260IsRefused",
         [](PathLimit& f, std::wstring* root, std::vector<std::wstring>* lines) {
             *root = f.Tree().MakeDirOfLength(259 - 14);
             f.PlaceModule(*root, kLongerFile, 1);
             *lines = {L"InitPlugins,PluginPath = " + *root + L".\n",
                       L"ScanPluginDirectory,PluginDll path is too long,Dir = " + *root + L",Name = " + kLongerFile +
                           L".\n"};
         },
         0},
        {"FolderWhosePatternIs260IsNotSearched",
         [](PathLimit& f, std::wstring* root, std::vector<std::wstring>* lines) {
             *root = f.Tree().MakeDirOfLength(260 - 14);
             f.PlaceModule(*root, L"AVPlugin_.dll", 1);
             *lines = {L"InitPlugins,PluginPath = " + *root + L".\n",
                       L"ScanPluginDirectory,search pattern is too long,Dir = " + *root + L".\n"};
         },
         0},
        {"GivenRootOf259IsUsed",
         [](PathLimit& f, std::wstring* root, std::vector<std::wstring>* lines) {
             std::wstring dir = f.Tree().MakeDirOfLength(259);
             *root = dir.substr(0, dir.size() - 1);  // the manager adds the backslash
             *lines = {L"InitPlugins,PluginPath = " + dir + L".\n",
                       L"ScanPluginDirectory,search pattern is too long,Dir = " + dir + L".\n",
                       L"InitPlugins,search pattern is too long,PluginPath = " + dir + L".\n"};
         },
         0},
        {"ModulePathOf278IsRefused",
         [](PathLimit& f, std::wstring* root, std::vector<std::wstring>* lines) {
             *root = f.Tree().MakeDirOfLength(245);
             const std::wstring file = L"AVPlugin_" + std::wstring(20, L'x') + L".dll";
             f.PlaceModule(*root, file, 1);
             *lines = {L"InitPlugins,PluginPath = " + *root + L".\n",
                       L"ScanPluginDirectory,PluginDll path is too long,Dir = " + *root + L",Name = " + file + L".\n"};
         },
         0},
        {"GivenRootOf300IsRefusedUncut",
         [](PathLimit& f, std::wstring* root, std::vector<std::wstring>* lines) {
             *root = f.Tree().Root() + std::wstring(300, L'r');
             *lines = {L"InitPlugins,PluginPath is too long,PluginPath = " + *root + L".\n"};
         },
         0},
        {"GivenRootOf260IsRefusedUncut",
         [](PathLimit& f, std::wstring* root, std::vector<std::wstring>* lines) {
             std::wstring dir = f.Tree().MakeDirOfLength(260);
             *root = dir.substr(0, dir.size() - 1);  // 259 units, 260 with its backslash
             *lines = {L"InitPlugins,PluginPath is too long,PluginPath = " + *root + L".\n"};
         },
         0},
        {"SubfolderOf259IsEnteredAndOf260IsNot",
         [](PathLimit& f, std::wstring* root, std::vector<std::wstring>* lines) {
             // Two subfolders of the root whose paths are 259 and 260 units with their backslash.
             *root = f.Tree().MakeDir(L"r");
             std::wstring fits(259 - root->size() - 1, L'a');
             std::wstring over(260 - root->size() - 1, L'b');
             f.Tree().MakeDir(L"r\\" + fits);
             f.Tree().MakeDir(L"r\\" + over);
             std::wstring entered = *root + fits + L"\\";
             // The search order of the two is the file system's, so both orders are accepted below.
             *lines = {L"InitPlugins,PluginPath = " + *root + L".\n",
                       L"ScanPluginDirectory,search pattern is too long,Dir = " + entered + L".\n",
                       L"InitPlugins,SubDir path is too long,PluginPath = " + *root + L",Name = " + over + L".\n"};
         },
         0},
        {"ModuleOf259InASubfolderLoads",
         [](PathLimit& f, std::wstring* root, std::vector<std::wstring>* lines) {
             // One subfolder of the root (deeper ones are not scanned) whose
             // module path is 259 units.
             *root = f.Tree().MakeDir(L"r");
             std::wstring sub = f.Tree().MakeDir(L"r\\" + std::wstring(259 - 14 - root->size() - 1, L's'));
             std::wstring path = f.PlaceModule(sub, kShortFile, 2);
             *lines = {L"InitPlugins,PluginPath = " + *root + L".\n"};
             for (const std::wstring& line : PathLimit::LoadedLines(path, 2)) lines->push_back(line);
         },
         1},
    };
}

TEST_P(PathLimit, IsHonouredWithoutCuttingAnyPath) {
    std::wstring root;
    std::vector<std::wstring> expected;
    GetParam().lay(*this, &root, &expected);
    ASSERT_FALSE(root.empty()) << "the folders of this case could not be made";
    Init(root);

    std::vector<std::wstring> actual = Lines();
    if (actual.size() == 3 && expected.size() == 3 && actual[1] == expected[2]) std::swap(expected[1], expected[2]);
    ExpectLines(actual, expected);
    EXPECT_EQ(manager->GetPluginCount(), GetParam().registered);
    EXPECT_EQ(static_cast<LONG>(testing_support::EventsOfKind(TC_EV_ATTACH).size()), GetParam().registered)
        << "a module was loaded through a path other than its own";
}

INSTANTIATE_TEST_SUITE_P(Limits, PathLimit, ::testing::ValuesIn(Limits()), CaseName);

// Wine lets the current directory be longer than MAX_PATH (Windows does not,
// without long-path support); the manager must save and restore it whole.
TEST_F(Paths, ACurrentDirectoryLongerThan259UnitsIsRestored) {
    std::wstring before = CurrentDirectory();
    std::wstring deep = tree.MakeDirOfLength(320, L'c');
    ASSERT_FALSE(deep.empty());
    if (!SetCurrentDirectoryW(deep.c_str())) {
        GTEST_SKIP() << "this platform refuses a current directory of " << deep.size() << " units";
    }
    std::wstring saved = CurrentDirectory();
    ASSERT_GT(saved.size(), 259u);

    tree.MakeDir(L"sub");
    AddPlugin(L"AVPlugin_A.dll", 1, 1);
    AddPlugin(L"sub\\AVPlugin_B.dll", 1, 2);
    manager->InitPlugins(tree.Root().c_str());
    std::wstring after = CurrentDirectory();
    SetCurrentDirectoryW(before.c_str());

    EXPECT_EQ(Utf8(after), Utf8(saved));
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Plugin1.0", L"Plugin2.0"}));
    std::vector<TcEvent> counts = testing_support::EventsOfKind(TC_EV_GETCOUNT);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(Utf8(counts[0].currentDirectory), Utf8(tree.Root().substr(0, tree.Root().size() - 1)));
    EXPECT_EQ(Utf8(counts[1].currentDirectory), Utf8(tree.Path(L"sub")));
}

// A relative root is made absolute against the current directory before any
// scan changes it, whatever its spelling.
struct RelativeCase {
    const char* what;
    const wchar_t* current;  // relative to the tree
    std::wstring given;      // with {root} standing for the tree's root without its drive
};

class RelativeRoot : public Paths, public ::testing::WithParamInterface<RelativeCase> {};

TEST_P(RelativeRoot, IsMadeAbsoluteBeforeTheScan) {
    tree.MakeDir(L"plugins\\sub");
    tree.MakeDir(L"elsewhere");
    AddPlugin(L"plugins\\AVPlugin_A.dll", 1, 1);
    AddPlugin(L"plugins\\sub\\AVPlugin_B.dll", 1, 2);
    std::wstring given = GetParam().given;
    size_t mark = given.find(L"{root}");
    if (mark != std::wstring::npos) given.replace(mark, 6, tree.Root().substr(2));

    std::wstring before = CurrentDirectory();
    ASSERT_TRUE(SetCurrentDirectoryW(tree.Path(GetParam().current).c_str()));
    std::wstring current = CurrentDirectory();
    manager->InitPlugins(given.c_str());
    std::wstring after = CurrentDirectory();
    SetCurrentDirectoryW(before.c_str());

    EXPECT_EQ(Utf8(after), Utf8(current));
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Utf8(Lines()[0]), Utf8(L"InitPlugins,PluginPath = " + tree.Path(L"plugins\\") + L".\n"));
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Plugin1.0", L"Plugin2.0"}));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, RelativeRoot,
    ::testing::Values(RelativeCase{"Plain", L"", L"plugins"}, RelativeCase{"DotSlashForward", L"", L"./plugins/"},
                      RelativeCase{"ParentFolder", L"elsewhere", L"..\\plugins"},
                      RelativeCase{"ParentFolderForward", L"elsewhere", L"../plugins"},
                      RelativeCase{"WithoutDrive", L"elsewhere", L"{root}plugins"}),
    CaseName);

// A relative root is made absolute against a deep current directory. An
// absolute form of 258 units fits with its backslash; one of 259 is refused
// as too long, and one past MAX_PATH as not absolute, each whole.
TEST_F(Paths, ARelativeRootIsRefusedWhenItsAbsoluteFormDoesNotFit) {
    std::wstring deep = tree.MakeDirOfLength(250);
    ASSERT_FALSE(deep.empty());
    const std::wstring fits(258 - deep.size(), L'p');
    const std::wstring byOne = fits + L"q";
    const std::wstring wayOver = fits + std::wstring(20, L'q');
    tree.MakeDir(deep.substr(tree.Root().size()) + fits);
    std::wstring before = CurrentDirectory();
    ASSERT_TRUE(SetCurrentDirectoryW(deep.c_str()));
    for (const std::wstring* root : {&byOne, &wayOver, &fits}) manager->InitPlugins(root->c_str());
    std::wstring after = CurrentDirectory();
    SetCurrentDirectoryW(before.c_str());

    EXPECT_EQ(Utf8(after), Utf8(deep.substr(0, deep.size() - 1)));
    const std::wstring used = deep + fits + L"\\";
    ExpectLines(Lines(), {L"InitPlugins,PluginPath is too long,PluginPath = " + deep + byOne + L".\n",
                          L"InitPlugins,PluginPath cannot be made absolute,PluginPath = " + wayOver + L".\n",
                          L"InitPlugins,PluginPath = " + used + L".\n",
                          L"ScanPluginDirectory,search pattern is too long,Dir = " + used + L".\n",
                          L"InitPlugins,search pattern is too long,PluginPath = " + used + L".\n"});
}

TEST_F(Paths, ARootWrittenWithForwardSlashesIsScannedAndLoaded) {
    tree.MakeDir(L"fs\\sub");
    std::wstring a = AddPlugin(L"fs\\AVPlugin_A.dll", 1, 1);
    std::wstring b = AddPlugin(L"fs\\sub\\AVPlugin_B.dll", 1, 2);
    std::wstring root = tree.Path(L"fs");
    for (wchar_t& unit : root) {
        if (unit == L'\\') unit = L'/';
    }
    Init(root);

    // The root keeps its spelling and gets a backslash; paths are formed from it.
    std::wstring used = root + L"\\";
    std::vector<std::wstring> expected = {L"InitPlugins,PluginPath = " + used + L".\n"};
    for (const std::wstring& line : LoadedLines(used + L"AVPlugin_A.dll", 1)) expected.push_back(line);
    for (const std::wstring& line : LoadedLines(used + L"sub\\AVPlugin_B.dll", 2)) expected.push_back(line);
    ExpectLines(Lines(), expected);
    EXPECT_TRUE(IsLoaded(a));
    EXPECT_TRUE(IsLoaded(b));
    DestroyManager();
    EXPECT_FALSE(IsLoaded(a));
    EXPECT_FALSE(IsLoaded(b));
}

// Names beyond ASCII in the root, its subfolders and its files. Each case
// gives the root (relative to the tree, empty for the tree's root itself)
// and its modules, in the order of the scan, with the seed of each.
struct BeyondAsciiCase {
    const char* what;
    std::wstring root;
    std::vector<std::pair<std::wstring, unsigned>> modules;
};

class BeyondAscii : public Paths, public ::testing::WithParamInterface<BeyondAsciiCase> {};

TEST_P(BeyondAscii, NamesAreFoundLoadedAndUnloaded) {
    const BeyondAsciiCase& c = GetParam();
    const std::wstring base = c.root.empty() ? L"" : c.root + L"\\";
    std::vector<std::wstring> paths;
    for (const auto& module : c.modules) {
        size_t folder = module.first.find_last_of(L'\\');
        tree.MakeDir(base + (folder == std::wstring::npos ? L"" : module.first.substr(0, folder)));
        paths.push_back(AddPlugin(base + module.first, 1, module.second));
    }
    const std::wstring given = c.root.empty() ? tree.Root() : tree.Path(c.root);
    Init(given);

    const std::wstring used = given.back() == L'\\' ? given : given + L"\\";
    std::vector<std::wstring> expected = {L"InitPlugins,PluginPath = " + used + L".\n"};
    std::vector<std::wstring> names;
    for (size_t i = 0; i < paths.size(); ++i) {
        for (const std::wstring& line : LoadedLines(paths[i], c.modules[i].second)) expected.push_back(line);
        names.push_back(L"Plugin" + std::to_wstring(c.modules[i].second) + L".0");
    }
    ExpectLines(Lines(), expected);
    EXPECT_EQ(Names(), names);
    for (const std::wstring& path : paths) EXPECT_EQ(EventCount(TC_EV_ATTACH, FileName(path)), 1) << Utf8(path);
    DestroyManager();
    for (const std::wstring& path : paths) EXPECT_EQ(EventCount(TC_EV_DETACH, FileName(path)), 1) << Utf8(path);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BeyondAscii,
    ::testing::Values(
        // A Cyrillic folder in the root holding a file named in CJK and an emoji.
        BeyondAsciiCase{"InASubfolderOfTheRoot",
                        L"",
                        {{L"\x041F\x043B\x0430\x0433\x0438\x043D\x044B\\AVPlugin_\x97F3\x58F0\xD83C\xDFB5.dll", 11}}},
        // A Cyrillic root, a CJK subfolder, files with emoji, Cyrillic and CJK.
        BeyondAsciiCase{"InTheRootItsSubfolderAndFiles",
                        L"\x041A\x043E\x0440\x0435\x043D\x044C",
                        {{L"AVPlugin_\xD83C\xDFB9\x0444.dll", 1},
                         {L"\x63D2\x4EF6\x76EE\x5F55\\AVPlugin_\x97F3\x58F0\xD83D\xDE00.dll", 2}}}),
    CaseName);

// Every way out of a scan gives the current directory back.
struct WayOutCase {
    const char* what;
    std::function<std::wstring(testing_support::TempTree&)> lay;  // returns the root to give
};

class WayOut : public Paths, public ::testing::WithParamInterface<WayOutCase> {};

TEST_P(WayOut, RestoresTheCurrentDirectory) {
    std::wstring root = GetParam().lay(tree);
    std::wstring before = CurrentDirectory();
    manager->InitPlugins(root.c_str());
    EXPECT_EQ(Utf8(CurrentDirectory()), Utf8(before));
    manager->InitPlugins(root.c_str());  // again, initialised or not
    EXPECT_EQ(Utf8(CurrentDirectory()), Utf8(before));
    EXPECT_TRUE(LockIsFree(manager.Interface())) << "the lock is still held";
}

INSTANTIATE_TEST_SUITE_P(
    Scans, WayOut,
    ::testing::Values(
        WayOutCase{"MissingRoot", [](testing_support::TempTree& folders) { return folders.Path(L"absent"); }},
        WayOutCase{"EmptyRoot", [](testing_support::TempTree& folders) { return folders.MakeDir(L"empty"); }},
        WayOutCase{"RootTooLong",
                   [](testing_support::TempTree& folders) { return folders.Root() + std::wstring(300, L'x'); }},
        WayOutCase{"OnlyBrokenFiles",
                   [](testing_support::TempTree& folders) {
                       folders.WriteFile(L"AVPlugin_Text.dll", "text");
                       folders.MakeDir(L"AVPlugin_Folder.dll");
                       return folders.Root();
                   }},
        WayOutCase{"PatternTooLong",
                   [](testing_support::TempTree& folders) {
                       std::wstring dir = folders.MakeDirOfLength(250);
                       folders.CopyModule(AVPM_TEST_PLUGIN_DLL, dir.substr(folders.Root().size()) + L"AVPlugin_a.dll");
                       return dir;
                   }},
        WayOutCase{"CandidateTooLong",
                   [](testing_support::TempTree& folders) {
                       std::wstring dir = folders.MakeDirOfLength(245);
                       folders.CopyModule(AVPM_TEST_PLUGIN_DLL, dir.substr(folders.Root().size()) + L"AVPlugin_long.dll");
                       return dir;
                   }},
        WayOutCase{"Loaded", [](testing_support::TempTree& folders) {
                       folders.CopyModule(AVPM_TEST_PLUGIN_DLL, L"AVPlugin_Ok.dll");
                       return folders.Root();
                   }}),
    CaseName);

}  // namespace

// What the manager refuses and what it lets through twice, each as one table:
// - a corpus of broken plugin modules and files, each laid beside good
//   modules: the manager writes its exact refusal, calls no more of the
//   module than it needs, goes on with the next file, keeps loaded only what
//   it registered, and unloads everything when destroyed;
// - identifiers carried by more than one record, within a module and across
//   modules: every record is listed, only the first is ever instantiated,
//   and its flags decide the single-instance rule.
// The manager is the module's code in this program, so the count of modules
// it keeps can be read beside what the loader shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "CoreManager.h"
#include "Reliability.h"

using namespace reliability;
using testing_support::BuiltModule;
using testing_support::FileName;
using testing_support::ModuleWith;
using testing_support::PluginGuid;

namespace {

const wchar_t kBadFile[] = L"AVPlugin_Bad.dll";
const unsigned kGoodSeed = 99;

std::string BytesOf(const std::wstring& path, size_t limit) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return bytes.substr(0, limit);
}

struct CorpusCase {
    std::string what;
    // Lays the broken file (or folder) out in the tree and returns its path.
    std::function<std::wstring(testing_support::TempTree&)> lay;
    // The exact lines the manager writes about that path, in order.
    std::function<std::vector<std::wstring>(const std::wstring& path)> lines;
    bool kept;      // stays loaded, in the library list, while the manager lives
    int attaches;   // times its DllMain saw process attach
    int counts;     // times its count export was called
    int infos;      // times its info export was called
    std::vector<std::wstring> alsoRegistered;  // plugin names it adds beside the good module's
    HRESULT createFirst = E_NOINTERFACE;       // CreatePlugin of its first plugin's identifier
    int alsoKept = 0;                          // modules inside it (a folder) that the manager keeps
};

std::vector<std::wstring> LoadFails(const std::wstring& path, int error) {
    return {L"TryLoadPluginDll,PluginDll = " + path + L".\n",
            L"Load Library " + path + L" failed,Error = " + std::to_wstring(error) + L".\n"};
}

std::vector<std::wstring> Refused(const std::wstring& path, const std::wstring& why) {
    return {L"TryLoadPluginDll,PluginDll = " + path + L".\n", why + L",DllPath = " + path + L".\n"};
}

// A module of two plugins whose first record is broken in one way.
std::vector<std::wstring> FirstRecordRefused(const std::wstring& path, const std::wstring& why) {
    return {L"TryLoadPluginDll,PluginDll = " + path + L".\n",
            L"GetAVPluginInfo 0 refused," + why + L",DllPath = " + path + L".\n",
            L"GetAVPluginInfo 1 success,name = Plugin7.1,DllPath = " + path + L".\n",
            L"TryLoadPluginDll Successed,DllPath = " + path + L".\n"};
}

std::function<std::wstring(testing_support::TempTree&)> Configured(std::function<void(TcModuleConfig&)> change,
                                                                   int count = 1) {
    return [change, count](testing_support::TempTree& tree) {
        TcModuleConfig config = ModuleWith(count, 7);
        change(config);
        std::wstring path = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, kBadFile);
        TcConfigure(kBadFile, &config);
        return path;
    };
}

std::function<std::wstring(testing_support::TempTree&)> CountReturns(HRESULT result, LONG count, int unset) {
    return Configured([result, count, unset](TcModuleConfig& c) {
        c.countResult = result;
        c.count = count;
        c.leaveCountUnset = unset;
    });
}

std::vector<CorpusCase> Corpus() {
    // Wine's loader reports ERROR_BAD_EXE_FORMAT (193) for every file that is
    // not a loadable image of its own architecture, ERROR_ACCESS_DENIED (5)
    // for a folder, and ERROR_DLL_INIT_FAILED (1114) when the module's
    // DllMain refuses.
    const auto countFailed = [](const std::wstring& p) { return Refused(p, L"GetAVPluginCount failed"); };
    std::vector<CorpusCase> cases = {
        {"ZeroByteFile", [](testing_support::TempTree& t) { return t.WriteFile(kBadFile, ""); },
         [](const std::wstring& p) { return LoadFails(p, 193); }, false, 0, 0, 0, {}},
        {"TruncatedImage",
         [](testing_support::TempTree& t) {
             return t.WriteFile(kBadFile, BytesOf(BuiltModule(AVPM_TEST_PLUGIN_DLL), 512));
         },
         [](const std::wstring& p) { return LoadFails(p, 193); }, false, 0, 0, 0, {}},
        {"TextFile", [](testing_support::TempTree& t) { return t.WriteFile(kBadFile, "not a module\r\n"); },
         [](const std::wstring& p) { return LoadFails(p, 193); }, false, 0, 0, 0, {}},
        // The other architecture's build of a complete plugin module.
#if defined(_WIN64)
        {"ThirtyTwoBitModule",
#else
        {"SixtyFourBitModule",
#endif
         [](testing_support::TempTree& t) { return t.CopyModule(AVPM_WRONG_MACHINE_DLL, kBadFile); },
         [](const std::wstring& p) { return LoadFails(p, 193); }, false, 0, 0, 0, {}},
        {"DllMainFails",
         [](testing_support::TempTree& t) { return t.CopyModule(AVPM_DLLMAIN_FAILS_PLUGIN_DLL, kBadFile); },
         [](const std::wstring& p) { return LoadFails(p, 1114); }, false, 1, 0, 0, {}},
        // Offered like a module, then scanned as the subfolder it is.
        {"FolderNamedLikeAModule",
         [](testing_support::TempTree& t) {
             std::wstring folder = t.MakeDir(kBadFile);
             TcModuleConfig inner = ModuleWith(1, 8);
             t.CopyModule(AVPM_TEST_PLUGIN_DLL, std::wstring(kBadFile) + L"\\AVPlugin_Inner.dll");
             TcConfigure(L"AVPlugin_Inner.dll", &inner);
             return folder.substr(0, folder.size() - 1);
         },
         [](const std::wstring& p) { return LoadFails(p, 5); }, false, 0, 0, 0, {L"Plugin8.0"}, E_NOINTERFACE, 1},
        {"OneExport",
         [](testing_support::TempTree& t) { return t.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, kBadFile); },
         [](const std::wstring& p) { return Refused(p, L"TryLoadPluginDll,GetFunction failed"); }, false, 1, 0, 0,
         {}},
        // A count export that fails, or succeeds with no count of plugins.
        {"CountExportFails", CountReturns(E_FAIL, 1, 0), countFailed, false, 1, 1, 0, {}},
        {"CountExportFailsWithACountOfTwo", CountReturns(E_FAIL, 2, 0), countFailed, false, 1, 1, 0, {}},
        {"CountExportFailsWithoutACount", CountReturns(E_OUTOFMEMORY, 0, 1), countFailed, false, 1, 1, 0, {}},
        {"CountZero", CountReturns(S_OK, 0, 0), countFailed, false, 1, 1, 0, {}},
        {"CountNegative", CountReturns(S_OK, -1, 0), countFailed, false, 1, 1, 0, {}},
        {"CountMinusThree", CountReturns(S_OK, -3, 0), countFailed, false, 1, 1, 0, {}},
        {"CountLeftUnset", CountReturns(S_OK, 1, 1), countFailed, false, 1, 1, 0, {}},
        {"EveryInfoFails", Configured([](TcModuleConfig& c) { c.infoFailMask = 0x3; }, 2),
         [](const std::wstring& p) {
             return std::vector<std::wstring>{L"TryLoadPluginDll,PluginDll = " + p + L".\n",
                                              L"GetAVPluginInfo 0 failed,DllPath = " + p + L".\n",
                                              L"GetAVPluginInfo 1 failed,DllPath = " + p + L".\n",
                                              L"TryLoadPluginDll Successed,DllPath = " + p + L".\n"};
         },
         true, 1, 1, 2, {}},
        {"InfoWritesNothing", Configured([](TcModuleConfig& c) { c.plugins[0].leaveRecordUnwritten = 1; }, 2),
         [](const std::wstring& p) { return FirstRecordRefused(p, L"record has a null function"); }, true, 1, 1, 2,
         {L"Plugin7.1"}},
        {"ProgramNamedLikeAModule",
         [](testing_support::TempTree& t) { return t.CopyModule(AVPM_PROGRAM_FILE, kBadFile); },
         [](const std::wstring& p) { return Refused(p, L"TryLoadPluginDll,GetFunction failed"); }, false, 0, 0, 0,
         {}},
        {"NameWithoutTerminator", Configured([](TcModuleConfig& c) { c.plugins[0].unterminatedName = 1; }, 2),
         [](const std::wstring& p) { return FirstRecordRefused(p, L"name is not terminated"); }, true, 1, 1, 2,
         {L"Plugin7.1"}},
    };
    // A record with a null function pointer, each of the eleven in turn.
    const char* const slots[] = {"", "Create", "Method1", "Method2", "Method3", "Method4", "Method5",
                                 "Method6", "Method7", "Method8", "Method9", "Destroy"};
    for (int slot = TC_FN_CREATE; slot <= TC_FN_DESTROY; ++slot) {
        cases.push_back({std::string("Null") + slots[slot],
                         Configured([slot](TcModuleConfig& c) { c.plugins[0].nullFunction = slot; }, 2),
                         [](const std::wstring& p) { return FirstRecordRefused(p, L"record has a null function"); },
                         true, 1, 1, 2, {L"Plugin7.1"}});
    }
    // A plugin whose create function makes no instance: registered like any
    // other, and every request for an instance is unexpected.
    cases.push_back({"CreateReturnsZero", Configured([](TcModuleConfig& c) { c.plugins[0].createReturnsZero = 1; }),
                     [](const std::wstring& p) {
                         return std::vector<std::wstring>{
                             L"TryLoadPluginDll,PluginDll = " + p + L".\n",
                             L"GetAVPluginInfo 0 success,name = Plugin7.0,DllPath = " + p + L".\n",
                             L"TryLoadPluginDll Successed,DllPath = " + p + L".\n"};
                     },
                     true, 1, 1, 1, {L"Plugin7.0"}, E_UNEXPECTED});
    return cases;
}

class BrokenModule : public testing_support::ManagerTest, public ::testing::WithParamInterface<CorpusCase> {};

TEST_P(BrokenModule, IsRefusedExactlyAndTheScanGoesOn) {
    const CorpusCase& c = GetParam();
    // Good modules beside the broken file and in a subfolder, which is
    // scanned after the root whatever order the root's search takes.
    tree.MakeDir(L"later");
    const std::vector<std::wstring> goods = {AddPlugin(L"AVPlugin_Good.dll", 1, kGoodSeed),
                                             AddPlugin(L"later\\AVPlugin_Later.dll", 1, kGoodSeed + 1)};
    std::wstring bad = c.lay(tree);
    Init(tree.Root());

    std::vector<std::wstring> lines = Lines();
    std::vector<std::wstring> expected = c.lines(bad);
    std::vector<std::wstring> actual = LinesNaming(lines, bad);
    ASSERT_EQ(actual.size(), expected.size()) << "lines about " << Utf8(bad);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Utf8(actual[i]), Utf8(expected[i]));
    for (const std::wstring& good : goods) {
        EXPECT_TRUE(Contains(lines, L"TryLoadPluginDll Successed,DllPath = " + good + L".\n")) << Utf8(good);
        EXPECT_TRUE(IsLoaded(good)) << Utf8(good);
    }

    std::vector<std::wstring> names = Names();
    std::vector<std::wstring> wanted = c.alsoRegistered;
    wanted.push_back(L"Plugin99.0");
    wanted.push_back(L"Plugin100.0");
    std::sort(names.begin(), names.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(names, wanted);

    EXPECT_EQ(IsLoaded(bad), c.kept);
    EXPECT_EQ(manager->LibraryCount(), static_cast<int>(goods.size()) + (c.kept ? 1 : 0) + c.alsoKept);
    EXPECT_EQ(EventCount(TC_EV_ATTACH, kBadFile), c.attaches);
    EXPECT_EQ(EventCount(TC_EV_DETACH, kBadFile), c.kept ? 0 : c.attaches);
    EXPECT_EQ(EventCount(TC_EV_GETCOUNT, kBadFile), c.counts);
    EXPECT_EQ(EventCount(TC_EV_GETINFO, kBadFile), c.infos);

    // A refused record is never instantiated: its identifier is unknown. Tried
    // twice, since a failed creation must leave nothing counted.
    GUID first = PluginGuid(7, 0);
    IAVPlugin* const untouched = reinterpret_cast<IAVPlugin*>(0x5A5A5A5A);
    for (int attempt = 0; attempt < 2; ++attempt) {
        IAVPlugin* plugin = untouched;
        EXPECT_EQ(manager->CreatePlugin(&first, 0, &plugin), c.createFirst);
        EXPECT_EQ(plugin, untouched);
    }
    EXPECT_EQ(EventCount(TC_EV_CREATE, kBadFile), c.createFirst == E_UNEXPECTED ? 2 : 0);
    EXPECT_EQ(EventCount(TC_EV_DESTROY, kBadFile), 0);

    DestroyManager();
    EXPECT_FALSE(IsLoaded(bad));
    EXPECT_EQ(EventCount(TC_EV_DETACH, kBadFile), c.attaches);
    for (const std::wstring& good : goods) {
        EXPECT_FALSE(IsLoaded(good)) << Utf8(good);
        EXPECT_EQ(EventCount(TC_EV_DETACH, FileName(good)), 1) << Utf8(good);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, BrokenModule, ::testing::ValuesIn(Corpus()), CaseName);

// Equal identifiers. Each case lays its modules out in the root and a
// subfolder, in discovery order; the first module's first record carries the
// identifier the others repeat.
struct DuplicateCase {
    const char* what;
    std::function<std::vector<std::pair<std::wstring, TcModuleConfig>>()> modules;
    std::vector<std::wstring> names;  // the registry, in order
};

std::vector<DuplicateCase> Duplicates() {
    return {
        // Across two modules, each record single-instance, the second renamed.
        {"AcrossModulesInDiscoveryOrder",
         [] {
             TcModuleConfig first = ModuleWith(1, 12);
             TcModuleConfig second = ModuleWith(1, 12);
             lstrcpynW(second.plugins[0].name, L"Second", TC_NAME_UNITS);
             return std::vector<std::pair<std::wstring, TcModuleConfig>>{{L"AVPlugin_1.dll", first},
                                                                          {L"sub\\AVPlugin_2.dll", second}};
         },
         {L"Plugin12.0", L"Second"}},
        // Across two modules, the first multi-instance and the later single.
        {"AcrossModulesTheFirstMultiInstance",
         [] {
             return std::vector<std::pair<std::wstring, TcModuleConfig>>{
                 {L"AVPlugin_A.dll", ModuleWith(1, 27, AVPF_MULTI_INSTANCE)},
                 {L"sub\\AVPlugin_B.dll", ModuleWith(1, 27, 0)}};
         },
         {L"Plugin27.0", L"Plugin27.0"}},
        // Within one module and across two, the first single-instance and the later multi.
        {"WithinAndAcrossModulesTheFirstSingleInstance",
         [] {
             TcModuleConfig first = ModuleWith(2, 20, 0);
             first.plugins[1].guid = first.plugins[0].guid;
             first.plugins[1].flags = AVPF_MULTI_INSTANCE;
             TcModuleConfig second = ModuleWith(1, 21, AVPF_MULTI_INSTANCE);
             second.plugins[0].guid = first.plugins[0].guid;
             return std::vector<std::pair<std::wstring, TcModuleConfig>>{{L"AVPlugin_First.dll", first},
                                                                          {L"sub\\AVPlugin_Second.dll", second}};
         },
         {L"Plugin20.0", L"Plugin20.1", L"Plugin21.0"}},
    };
}

class DuplicateIdentifiers : public testing_support::ManagerTest,
                             public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateIdentifiers, AreAllListedAndTheFirstRecordWins) {
    tree.MakeDir(L"sub");
    const std::vector<std::pair<std::wstring, TcModuleConfig>> modules = GetParam().modules();
    for (const auto& module : modules) AddPlugin(module.first, module.second);
    Init(tree.Root());
    ASSERT_EQ(Names(), GetParam().names);

    const TcPluginRecipe& winner = modules[0].second.plugins[0];
    const bool multi = (winner.flags & AVPF_MULTI_INSTANCE) != 0;
    const std::wstring winnerFile = FileName(modules[0].first);
    GUID id = winner.guid;
    for (int round = 0; round < 3; ++round) {
        IAVPlugin* plugin = nullptr;
        ASSERT_EQ(manager->CreatePlugin(&id, 0, &plugin), S_OK);
        EXPECT_EQ(plugin->GetType(), winner.type) << "an instance of a later record";
        IAVPlugin* another = nullptr;
        EXPECT_EQ(manager->CreatePlugin(&id, 0, &another), multi ? S_OK : E_FAIL)
            << "the later records' flags were used";
        EXPECT_EQ(manager->EntryInstanceCount(0), multi ? 2 : 1);
        for (LONG entry = 1; entry < manager->GetPluginCount(); ++entry) {
            EXPECT_EQ(manager->EntryInstanceCount(entry), 0) << "entry " << entry;
        }
        EXPECT_EQ(manager->ReleasePlugin(plugin), S_OK);
        if (another != nullptr) {
            EXPECT_EQ(manager->ReleasePlugin(another), S_OK);
        }
    }
    std::vector<TcEvent> creates = testing_support::EventsOfKind(TC_EV_CREATE);
    ASSERT_EQ(creates.size(), multi ? 6u : 3u);
    for (const TcEvent& create : creates) {
        EXPECT_EQ(Utf8(create.module), Utf8(winnerFile));
        EXPECT_EQ(create.index, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DuplicateIdentifiers, ::testing::ValuesIn(Duplicates()), CaseName);

}  // namespace

// A corpus of broken plugin modules and files, each laid beside a good module:
// the manager writes its exact refusal, goes on with the next file, keeps
// loaded only what it registered, and unloads everything when destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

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
    std::vector<std::wstring> alsoRegistered;  // plugin names it adds beside the good module's
    HRESULT createFirst = E_NOINTERFACE;       // CreatePlugin of its first plugin's identifier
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

std::vector<CorpusCase> Corpus() {
    // Wine's loader reports ERROR_BAD_EXE_FORMAT (193) for every file that is
    // not a loadable image of its own architecture, ERROR_ACCESS_DENIED (5) for a folder, and
    // ERROR_DLL_INIT_FAILED (1114) when the module's DllMain refuses.
    std::vector<CorpusCase> cases = {
        {"ZeroByteFile", [](testing_support::TempTree& t) { return t.WriteFile(kBadFile, ""); },
         [](const std::wstring& p) { return LoadFails(p, 193); }, false, 0, {}},
        {"TruncatedImage",
         [](testing_support::TempTree& t) {
             return t.WriteFile(kBadFile, BytesOf(BuiltModule(AVPM_TEST_PLUGIN_DLL), 512));
         },
         [](const std::wstring& p) { return LoadFails(p, 193); }, false, 0, {}},
        {"TextFile", [](testing_support::TempTree& t) { return t.WriteFile(kBadFile, "not a module\r\n"); },
         [](const std::wstring& p) { return LoadFails(p, 193); }, false, 0, {}},
        // The other architecture's build of a complete plugin module.
#if defined(_WIN64)
        {"ThirtyTwoBitModule",
#else
        {"SixtyFourBitModule",
#endif
         [](testing_support::TempTree& t) { return t.CopyModule(AVPM_WRONG_MACHINE_DLL, kBadFile); },
         [](const std::wstring& p) { return LoadFails(p, 193); }, false, 0, {}},
        {"DllMainFails",
         [](testing_support::TempTree& t) { return t.CopyModule(AVPM_DLLMAIN_FAILS_PLUGIN_DLL, kBadFile); },
         [](const std::wstring& p) { return LoadFails(p, 1114); }, false, 1, {}},
        {"FolderNamedLikeAModule",
         [](testing_support::TempTree& t) {
             std::wstring folder = t.MakeDir(kBadFile);
             TcModuleConfig inner = ModuleWith(1, 8);
             t.CopyModule(AVPM_TEST_PLUGIN_DLL, std::wstring(kBadFile) + L"\\AVPlugin_Inner.dll");
             TcConfigure(L"AVPlugin_Inner.dll", &inner);
             return folder.substr(0, folder.size() - 1);
         },
         [](const std::wstring& p) { return LoadFails(p, 5); }, false, 0, {L"Plugin8.0"}},
        {"OneExport",
         [](testing_support::TempTree& t) { return t.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, kBadFile); },
         [](const std::wstring& p) { return Refused(p, L"TryLoadPluginDll,GetFunction failed"); }, false, 1, {}},
        {"CountExportFails", Configured([](TcModuleConfig& c) { c.countResult = E_FAIL; }),
         [](const std::wstring& p) { return Refused(p, L"GetAVPluginCount failed"); }, false, 1, {}},
        {"CountZero", Configured([](TcModuleConfig& c) { c.count = 0; }),
         [](const std::wstring& p) { return Refused(p, L"GetAVPluginCount failed"); }, false, 1, {}},
        {"CountNegative", Configured([](TcModuleConfig& c) { c.count = -1; }),
         [](const std::wstring& p) { return Refused(p, L"GetAVPluginCount failed"); }, false, 1, {}},
        {"CountLeftUnset", Configured([](TcModuleConfig& c) { c.leaveCountUnset = 1; }),
         [](const std::wstring& p) { return Refused(p, L"GetAVPluginCount failed"); }, false, 1, {}},
        {"EveryInfoFails", Configured([](TcModuleConfig& c) { c.infoFailMask = 0x3; }, 2),
         [](const std::wstring& p) {
             return std::vector<std::wstring>{L"TryLoadPluginDll,PluginDll = " + p + L".\n",
                                              L"GetAVPluginInfo 0 failed,DllPath = " + p + L".\n",
                                              L"GetAVPluginInfo 1 failed,DllPath = " + p + L".\n",
                                              L"TryLoadPluginDll Successed,DllPath = " + p + L".\n"};
         },
         true, 1, {}},
        {"InfoWritesNothing", Configured([](TcModuleConfig& c) { c.plugins[0].leaveRecordUnwritten = 1; }, 2),
         [](const std::wstring& p) { return FirstRecordRefused(p, L"record has a null function"); }, true, 1,
         {L"Plugin7.1"}},
        {"ProgramNamedLikeAModule",
         [](testing_support::TempTree& t) { return t.CopyModule(AVPM_PROGRAM_FILE, kBadFile); },
         [](const std::wstring& p) { return Refused(p, L"TryLoadPluginDll,GetFunction failed"); }, false, 0, {}},
        {"NameWithoutTerminator", Configured([](TcModuleConfig& c) { c.plugins[0].unterminatedName = 1; }, 2),
         [](const std::wstring& p) { return FirstRecordRefused(p, L"name is not terminated"); }, true, 1,
         {L"Plugin7.1"}},
    };
    // A record with a null function pointer, each of the eleven in turn.
    const char* const slots[] = {"", "Create", "Method1", "Method2", "Method3", "Method4", "Method5",
                                 "Method6", "Method7", "Method8", "Method9", "Destroy"};
    for (int slot = TC_FN_CREATE; slot <= TC_FN_DESTROY; ++slot) {
        cases.push_back({std::string("Null") + slots[slot],
                         Configured([slot](TcModuleConfig& c) { c.plugins[0].nullFunction = slot; }, 2),
                         [](const std::wstring& p) { return FirstRecordRefused(p, L"record has a null function"); },
                         true, 1, {L"Plugin7.1"}});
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
                     true, 1, {L"Plugin7.0"}, E_UNEXPECTED});
    return cases;
}

class BrokenModule : public HostedManager, public ::testing::WithParamInterface<CorpusCase> {};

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
    EXPECT_EQ(EventCount(TC_EV_ATTACH, kBadFile), c.attaches);
    EXPECT_EQ(EventCount(TC_EV_DETACH, kBadFile), c.kept ? 0 : c.attaches);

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

class PluginBehaviour : public HostedManager {};

// Equal identifiers, within one module and across two: every record is listed,
// only the first is ever instantiated, and its flags decide the single-instance rule.
TEST_F(PluginBehaviour, DuplicateIdentifiersTheFirstRecordWins) {
    tree.MakeDir(L"sub");
    TcModuleConfig first = ModuleWith(2, 20, 0);
    first.plugins[1].guid = first.plugins[0].guid;
    first.plugins[1].flags = AVPF_MULTI_INSTANCE;
    TcModuleConfig second = ModuleWith(1, 21, AVPF_MULTI_INSTANCE);
    second.plugins[0].guid = first.plugins[0].guid;
    AddPlugin(L"AVPlugin_First.dll", first);
    AddPlugin(L"sub\\AVPlugin_Second.dll", second);
    Init(tree.Root());
    ASSERT_EQ(Names(), (std::vector<std::wstring>{L"Plugin20.0", L"Plugin20.1", L"Plugin21.0"}));

    GUID id = first.plugins[0].guid;
    for (int round = 0; round < 3; ++round) {
        IAVPlugin* plugin = nullptr;
        ASSERT_EQ(manager->CreatePlugin(&id, 0, &plugin), S_OK);
        EXPECT_EQ(plugin->GetType(), 100u) << "an instance of a later record";
        IAVPlugin* another = nullptr;
        EXPECT_EQ(manager->CreatePlugin(&id, 0, &another), E_FAIL) << "the later records' flags were used";
        EXPECT_EQ(manager->ReleasePlugin(plugin), S_OK);
    }
    std::vector<TcEvent> creates = testing_support::EventsOfKind(TC_EV_CREATE);
    ASSERT_EQ(creates.size(), 3u);
    for (const TcEvent& create : creates) {
        EXPECT_EQ(Utf8(create.module), "AVPlugin_First.dll");
        EXPECT_EQ(create.index, 0);
    }
}

}  // namespace

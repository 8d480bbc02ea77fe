// What a remembered verdict says, and the cache file around it: a module
// remembered from its entry shows the state, detail and sentence it was
// given the first time; a module that describes no record validly is
// refused with the cache on and not loaded again; the status and the file
// take the disk's spelling of a path; one file serves two roots; a file of
// another manager version is read as none and rewritten.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "CacheTestSupport.h"
#include "CaseName.h"
#include "Reliability.h"

using namespace cache_tests;
using reliability::IsLoaded;

namespace {

constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

struct RefusalCase {
    const char* what;
    std::function<std::wstring(TempTree&)> lay;  // lays the module, gives its path
    DWORD state;                                 // what the first scan makes of it
    HRESULT detail;
    const wchar_t* reasonPart;                   // in the first scan's sentence
};

TcModuleConfig WithRecipe(std::function<void(TcModuleConfig&)> change) {
    TcModuleConfig config = ModuleWith(2, 91);
    change(config);
    return config;
}

const RefusalCase kRefusals[] = {
    {"LoaderError", [](TempTree& t) { return t.CopyModule(AVPM_DLLMAIN_FAILS_PLUGIN_DLL, L"AVPlugin_Subject.dll"); },
     AVMODULE_REFUSED, HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED), L"could not be loaded (error 1114)"},
    {"MissingExport", [](TempTree& t) { return t.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"AVPlugin_Subject.dll"); },
     AVMODULE_REFUSED, E_FAIL, L"lacks ZKAVPluginGetCount or ZKAVPluginGetInfo"},
    {"FailingCount",
     [](TempTree& t) {
         return LayPlugin(t, L"AVPlugin_Subject.dll", WithRecipe([](TcModuleConfig& c) { c.countResult = E_ACCESSDENIED; }));
     },
     AVMODULE_REFUSED, E_ACCESSDENIED, L"ZKAVPluginGetCount failed"},
    {"NullFunctionInItsOnlyRecords",
     [](TempTree& t) {
         return LayPlugin(t, L"AVPlugin_Subject.dll", WithRecipe([](TcModuleConfig& c) {
                              for (TcPluginRecipe& recipe : c.plugins) recipe.nullFunction = TC_FN_Method3;
                          }));
     },
     AVMODULE_REFUSED, E_FAIL, L"record 0 has a null pfnMethod3"},
    {"UnterminatedNames",
     [](TempTree& t) {
         return LayPlugin(t, L"AVPlugin_Subject.dll", WithRecipe([](TcModuleConfig& c) {
                              for (TcPluginRecipe& recipe : c.plugins) recipe.unterminatedName = 1;
                          }));
     },
     AVMODULE_REFUSED, E_FAIL, L"the name of record 0 is not terminated"},
    {"InfoFailingForEveryRecord",
     [](TempTree& t) {
         return LayPlugin(t, L"AVPlugin_Subject.dll", WithRecipe([](TcModuleConfig& c) { c.infoFailMask = 0x3; }));
     },
     AVMODULE_REFUSED, E_FAIL, L"its info export failed for record 0"},
};

class RememberedVerdict : public CacheFixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RememberedVerdict, SaysWhatTheFirstScanSaid) {
    const RefusalCase& c = GetParam();
    LayPlugin(tree, L"AVPlugin_Good.dll", ModuleWith(2, 92));
    std::wstring subject = c.lay(tree);

    Scanned first = Scan(kWarm);
    std::vector<Status> firstStatuses = Statuses(first.Get());
    const Status* given = StatusOf(firstStatuses, subject);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given->state, c.state);
    EXPECT_EQ(given->detail, c.detail) << std::hex << given->detail;
    EXPECT_TRUE(FAILED(given->detail));
    EXPECT_EQ(given->flags, 0u);
    EXPECT_EQ(given->plugins, 0);
    EXPECT_NE(given->reason.find(c.reasonPart), std::wstring::npos) << Narrow(given->reason);
    EXPECT_EQ(given->reason.find(tree.Root()), std::wstring::npos) << "a sentence names no full path";
    first.Reset();
    EXPECT_FALSE(IsLoaded(subject));

    host.ClearLines();
    Scanned second = Scan(kWarm);
    std::vector<Status> secondStatuses = Statuses(second.Get());
    const Status* remembered = StatusOf(secondStatuses, subject);
    ASSERT_NE(remembered, nullptr);
    EXPECT_EQ(remembered->state, given->state);
    EXPECT_EQ(remembered->flags, static_cast<DWORD>(AVMODULEF_REMEMBERED));
    EXPECT_EQ(remembered->detail, given->detail);
    EXPECT_EQ(remembered->reason, given->reason);
    EXPECT_FALSE(IsLoaded(subject)) << "a module remembered as refused was loaded again";
    EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,PluginDll = " + subject), 0);
    EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,remembered as refused,Detail = " +
                                           std::to_wstring(static_cast<LONG>(given->detail)) + L",DllPath = " + subject),
              1);
    EXPECT_EQ(second->GetPluginCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cache, RememberedVerdict, testing::ValuesIn(kRefusals), testing_support::CaseName);

class Verdicts : public CacheFixture {};

// Without the cache a module whose every record is invalid stays as it
// always was: loaded, with 0 plugins, its sentence naming the record.
TEST_F(Verdicts, WithoutTheCacheAModuleWithoutValidRecordsStaysLoadedWithNoPlugins) {
    std::wstring subject = kRefusals[3].lay(tree);
    Scanned scanned = Scan(0);
    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, AVMODULE_LOADED);
    EXPECT_EQ(statuses[0].detail, S_OK);
    EXPECT_EQ(statuses[0].plugins, 0);
    EXPECT_NE(statuses[0].reason.find(L"record 0 has a null pfnMethod3"), std::wstring::npos) << Narrow(statuses[0].reason);
    EXPECT_TRUE(IsLoaded(subject));
}

// A path spelled otherwise on disk than in the cache, in case only, is the
// same file: its entry stays current, and the status and the rewritten
// file carry the disk's spelling.
TEST_F(Verdicts, TheStatusAndTheFileCarryTheDisksSpellingOfAPath) {
    std::wstring cached = LayPlugin(tree, L"AVPlugin_Case.dll", ModuleWith(2, 93));
    std::wstring refused = tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"AVPlugin_Refused.dll");
    Scan(kWarm).Reset();
    std::wstring respelled = tree.Path(L"AVPLUGIN_CASE.DLL");
    std::wstring respelledRefused = tree.Path(L"avplugin_REFUSED.dll");
    // Through another name: a rename in case only may leave the name as it was.
    for (auto [from, to] : {std::make_pair(cached, respelled), std::make_pair(refused, respelledRefused)}) {
        std::wstring between = from + L".moving";
        ASSERT_TRUE(MoveFileW(from.c_str(), between.c_str()));
        ASSERT_TRUE(MoveFileW(between.c_str(), to.c_str()));
    }

    Scanned scanned = Scan(kWarm);
    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 2u);
    for (const Status& status : statuses) {
        EXPECT_TRUE(status.path == respelled || status.path == respelledRefused) << Narrow(status.path);
        EXPECT_NE(status.flags & AVMODULEF_REMEMBERED, 0u) << "the entry stays current";
    }
    EXPECT_EQ(scanned->GetPluginCount(), 2);
    scanned.Reset();
    std::string bytes = ReadBytes(CacheFile());
    auto holds = [&bytes](const std::wstring& text) {
        return bytes.find(std::string(reinterpret_cast<const char*>(text.c_str()), text.size() * sizeof(wchar_t))) !=
               std::string::npos;
    };
    EXPECT_TRUE(holds(respelled));
    EXPECT_TRUE(holds(respelledRefused));
    EXPECT_FALSE(holds(cached));
    EXPECT_FALSE(holds(refused));
}

// One cache file, two roots scanned in turn: each scan keeps the other
// root's entries, so every warm start of either registers from the cache.
TEST_F(Verdicts, TwoRootsScannedInTurnIntoOneFileKeepBothRootsEntries) {
    tree.MakeDir(L"a");
    tree.MakeDir(L"a\\sub");
    tree.MakeDir(L"b");
    std::vector<std::wstring> modules = {
        LayPlugin(tree, L"a\\AVPlugin_A1.dll", ModuleWith(2, 94)),
        LayPlugin(tree, L"a\\sub\\AVPlugin_A2.dll", ModuleWith(1, 95)),
        tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"a\\AVPlugin_ARefused.dll"),
        LayPlugin(tree, L"b\\AVPlugin_B1.dll", ModuleWith(3, 96)),
    };
    const std::wstring roots[] = {tree.Path(L"a\\"), tree.Path(L"b\\")};
    Scan(kWarm, roots[0]).Reset();
    Scan(kWarm, roots[1]).Reset();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::wstring& root = roots[round % 2];
        host.ClearLines();
        Scanned scanned = Scan(kWarm, root);
        std::vector<Status> statuses = Statuses(scanned.Get());
        ASSERT_EQ(statuses.size(), round % 2 == 0 ? 3u : 1u);
        for (const Status& status : statuses) {
            EXPECT_EQ(status.flags, static_cast<DWORD>(AVMODULEF_REMEMBERED)) << Narrow(status.path);
        }
        EXPECT_EQ(scanned->GetPluginCount(), 3);
        EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,PluginDll = "), 0) << "a module was loaded";
        EXPECT_EQ(LinesContaining(Lines(), L"RegistryCache,"), 0);
        for (const std::wstring& module : modules) {
            EXPECT_FALSE(IsLoaded(module));
        }
    }
    // A module deleted under one root goes at that root's next write; the other root's stay.
    ASSERT_TRUE(DeleteFileW(modules[1].c_str()));
    Scan(kWarm, roots[0]).Reset();
    host.ClearLines();
    Scanned b = Scan(kWarm, roots[1]);
    EXPECT_EQ(Statuses(b.Get())[0].flags, static_cast<DWORD>(AVMODULEF_REMEMBERED));
    EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,PluginDll = "), 0);
    b.Reset();
    std::string bytes = ReadBytes(CacheFile());
    std::wstring gone = modules[1];
    EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(gone.c_str()), gone.size() * sizeof(wchar_t))),
              std::string::npos);
    EXPECT_TRUE(CacheFileValid(CacheFile()));
}

// A file another manager version wrote, or one written under other record
// checks, is read as none: one line, every module loaded, the file rewritten.
TEST_F(Verdicts, AFileOfAnotherManagerVersionOrOtherChecksIsReadAsNoneAndRewritten) {
    LayPlugin(tree, L"AVPlugin_A.dll", ModuleWith(2, 97));
    std::wstring refused = tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"AVPlugin_Refused.dll");
    Scan(kWarm).Reset();
    const std::string valid = ReadBytes(CacheFile());
    ASSERT_TRUE(CacheFileValid(CacheFile()));
    struct Other {
        size_t at;
        const wchar_t* reason;
    } others[] = {
        {20, L"the file was written by another version of the plugin manager"},
        {24, L"the file was written under other record checks"},
    };
    for (const Other& other : others) {
        SCOPED_TRACE(other.at);
        std::string changed = valid;
        DWORD version = 0;
        std::memcpy(&version, &changed[other.at], 4);
        version ^= 0x100;
        std::memcpy(&changed[other.at], &version, 4);
        ASSERT_TRUE(WriteBytes(CacheFile(), Resealed(changed)));
        host.ClearLines();
        Scanned scanned = Scan(kWarm);
        std::vector<std::wstring> lines = Lines();
        EXPECT_EQ(LinesContaining(lines, L"RegistryCache,"), 1);
        EXPECT_EQ(LinesContaining(lines, L"RegistryCache,file ignored,CacheFile = " + CacheFile() + L",Reason = " +
                                             other.reason + L"."),
                  1);
        for (const Status& status : Statuses(scanned.Get())) {
            EXPECT_EQ(status.flags, 0u) << "nothing of the other version's file is trusted";
        }
        EXPECT_EQ(LinesContaining(lines, L"TryLoadPluginDll,PluginDll = " + refused), 1);
        scanned.Reset();
        EXPECT_EQ(ReadBytes(CacheFile()).substr(0, 32), valid.substr(0, 32)) << "rewritten by this version";
    }
}

}  // namespace

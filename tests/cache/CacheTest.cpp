// The registry cache through the built DLL: what a warm scan registers
// without loading, what it remembers of refused modules, how a module that
// changed between two scans or before its first use is seen, and that the
// lines of a cached scan say where each module's plugins came from, and how
// a first use made from inside a plugin's create function goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "CacheTestSupport.h"
#include "Reliability.h"

using namespace cache_tests;
using reliability::EventCount;
using reliability::IsLoaded;
using reliability::Utf8;
using reliability::WaitOrEndProgram;

namespace {

// A scan with these flags still loads any module that has no current entry, so the tests that need
// deferred modules scan twice: once to write the file, once to read it.
constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;

#ifndef E_CHANGED_STATE
// The cast matters for comparisons: the literal doesn't fit a signed 32-bit long and would be
// unsigned, while the results it is compared with are signed HRESULTs.
#define E_CHANGED_STATE static_cast<HRESULT>(0x8000000CL)
#endif

class Cache : public CacheFixture {};

TEST_F(Cache, AWarmScanRegistersFromTheCacheAndLoadsAModuleAtItsFirstUseOnly) {
    tree.MakeDir(L"sub");
    std::wstring used = LayPlugin(tree, L"AVPlugin_Used.dll", ModuleWith(3, 31));
    std::wstring idle = LayPlugin(tree, L"sub\\AVPlugin_Idle.dll", ModuleWith(2, 32));
    // Taken with no scan options set, so the cache plays no part in the reference. This scan loads
    // both modules as well, which adds attach events before the cold scan begins.
    std::vector<AVPluginDesc> expected = DefaultRegistry();
    {
        // The inner scope releases the cold manager before the warm scan. If it were still alive,
        // its modules would stay loaded and the later checks that nothing is loaded would fail.
        Scanned cold = Scan(kWarm);
        EXPECT_TRUE(SameRegistry(Snapshot(cold.Get()), expected));
        for (const Status& status : Statuses(cold.Get())) {
            EXPECT_EQ(status.state, AVMODULE_LOADED) << "no entry yet: loaded as always";
        }
    }
    ASSERT_TRUE(CacheFileValid(CacheFile()));
    ASSERT_FALSE(IsLoaded(used));
    // The cold scan loaded each module with its own folder current.
    for (const TcEvent& event : testing_support::EventsOfKind(TC_EV_ATTACH)) {
        // The recorded directory has no trailing backslash while the tree's paths end in one, so
        // one is added before comparing.
        std::wstring folder = std::wstring(event.currentDirectory) + L"\\";
        if (std::wstring(event.module) == L"AVPlugin_Idle.dll") {
            EXPECT_EQ(folder, tree.Path(L"sub\\"));
        } else if (std::wstring(event.module) == L"AVPlugin_Used.dll") {
            EXPECT_EQ(folder, tree.Root());
        }
    }

    host.ClearLines();
    // Attach events add up over the default and the cold scan, so these counts serve as baselines
    // and the checks below look only at the difference.
    int attaches = EventCount(TC_EV_ATTACH, L"AVPlugin_Used.dll");
    int idleAttaches = EventCount(TC_EV_ATTACH, L"AVPlugin_Idle.dll");
    Scanned warm = Scan(kWarm);
    EXPECT_TRUE(SameRegistry(Snapshot(warm.Get()), expected));
    std::vector<Status> statuses = Statuses(warm.Get());
    ASSERT_EQ(statuses.size(), 2u);
    for (const Status& status : statuses) {
        EXPECT_EQ(status.state, AVMODULE_DEFERRED) << Utf8(status.path);
        EXPECT_EQ(status.flags, AVMODULEF_REMEMBERED);
        EXPECT_EQ(status.detail, S_OK);
    }
    EXPECT_EQ(StatusOf(statuses, used)->plugins, 3);
    EXPECT_FALSE(IsLoaded(used));
    EXPECT_FALSE(IsLoaded(idle));
    // Where the plugins came from, one line per module, and none of the loader's.
    EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,from the cache,deferred to first use,Plugins = 3,DllPath = " + used), 1);
    EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,PluginDll = "), 0);

    IAVPlugin* first = nullptr;
    IAVPlugin* second = nullptr;
    // Indexes 0 and 2 are the first and last of the module's three records. The second creation
    // must therefore reuse the module that the first one loaded.
    GUID firstId = PluginGuid(31, 0), otherId = PluginGuid(31, 2);
    ASSERT_EQ(warm->CreatePlugin(&firstId, 0, &first), S_OK);
    EXPECT_TRUE(IsLoaded(used));
    EXPECT_FALSE(IsLoaded(idle));
    // StatusOf points into the vector it is given. The temporary vector lives until the end of
    // this comparison, so the field has to be read in the same expression.
    EXPECT_EQ(StatusOf(Statuses(warm.Get()), used)->state, AVMODULE_LOADED);
    EXPECT_EQ(StatusOf(Statuses(warm.Get()), used)->flags, 0u);
    ASSERT_EQ(warm->CreatePlugin(&otherId, 0, &second), S_OK);
    EXPECT_EQ(EventCount(TC_EV_ATTACH, L"AVPlugin_Used.dll"), attaches + 1) << "loaded once for both plugins";
    // It was loaded in its own folder, as a scan loads it.
    std::vector<TcEvent> loads = testing_support::EventsOfKind(TC_EV_ATTACH);
    ASSERT_FALSE(loads.empty());
    // The last attach event must belong to the used module, because the warm scan loaded nothing
    // and the idle module is still untouched.
    EXPECT_EQ(std::wstring(loads.back().currentDirectory) + L"\\", tree.Root());
    EXPECT_EQ(first->Method1(5), second->Method1(5)) << "both work";
    EXPECT_EQ(warm->ReleasePlugin(first), S_OK);
    EXPECT_EQ(warm->ReleasePlugin(second), S_OK);
    EXPECT_TRUE(SameRegistry(Snapshot(warm.Get()), expected)) << "first use changes no description";

    warm.Reset();
    EXPECT_FALSE(IsLoaded(used)) << "releasing the manager unloads what it loaded";
    EXPECT_EQ(EventCount(TC_EV_ATTACH, L"AVPlugin_Idle.dll"), idleAttaches) << "a module never used is never loaded";
}

// Load on use is left out here, so a current entry doesn't spare a good module its load, but a
// refused module is still skipped. The attach counts tell the two apart.
TEST_F(Cache, WithoutLoadingOnUseACurrentEntryServesOnlyRememberedFailures) {
    LayPlugin(tree, L"AVPlugin_Good.dll", ModuleWith(2, 33));
    std::wstring refused = tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"AVPlugin_Refused.dll");
    std::vector<AVPluginDesc> expected = DefaultRegistry();
    // The temporary manager writes the cache file and is released in the same statement, so the
    // next scan has to load the good module afresh and its attach can be counted.
    Scan(AVSCAN_CACHE).Reset();
    int attaches = EventCount(TC_EV_ATTACH, L"AVPlugin_Refused.dll");
    int goodAttaches = EventCount(TC_EV_ATTACH, L"AVPlugin_Good.dll");

    host.ClearLines();
    // Compared only after the second manager is released, so a write made during the release would
    // show up too.
    std::string before = ReadBytes(CacheFile());
    Scanned again = Scan(AVSCAN_CACHE);
    EXPECT_TRUE(SameRegistry(Snapshot(again.Get()), expected));
    std::vector<Status> statuses = Statuses(again.Get());
    const Status* good = StatusOf(statuses, tree.Path(L"AVPlugin_Good.dll"));
    const Status* bad = StatusOf(statuses, refused);
    ASSERT_NE(good, nullptr);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(good->state, AVMODULE_LOADED);
    EXPECT_EQ(good->flags, 0u);
    EXPECT_EQ(EventCount(TC_EV_ATTACH, L"AVPlugin_Good.dll"), goodAttaches + 1);
    EXPECT_EQ(bad->state, AVMODULE_REFUSED);
    EXPECT_EQ(bad->flags, AVMODULEF_REMEMBERED);
    EXPECT_EQ(bad->detail, E_FAIL);
    EXPECT_FALSE(bad->reason.empty());
    EXPECT_EQ(EventCount(TC_EV_ATTACH, L"AVPlugin_Refused.dll"), attaches) << "a remembered refusal is not loaded";
    // The log prints the detail as a signed decimal: E_FAIL is 0x80004005, which reads as
    // -2147467259.
    EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,remembered as refused,Detail = -2147467259,DllPath = " + refused), 1);
    again.Reset();
    EXPECT_EQ(ReadBytes(CacheFile()), before) << "nothing changed, so nothing was written";

    // Tried again when asked, and when its file changes.
    Scanned retried = Scan(AVSCAN_CACHE | AVSCAN_RETRY_FAILED);
    // The retry is tested before the file is touched. In the other order the changed time alone
    // would force the load and the flag would prove nothing.
    EXPECT_EQ(EventCount(TC_EV_ATTACH, L"AVPlugin_Refused.dll"), attaches + 1);
    EXPECT_EQ(StatusOf(Statuses(retried.Get()), refused)->flags, 0u);
    retried.Reset();
    Touch(refused, 10);
    Scanned changed = Scan(AVSCAN_CACHE);
    // Counted from the first baseline: the remembered scan added no attach, the retry one and the
    // touched file another, which makes two.
    EXPECT_EQ(EventCount(TC_EV_ATTACH, L"AVPlugin_Refused.dll"), attaches + 2);
    EXPECT_EQ(StatusOf(Statuses(changed.Get()), refused)->flags, 0u);
}

TEST_F(Cache, ModulesThatChangeBetweenTwoScansAreSeenAsTheyAreNow) {
    tree.MakeDir(L"sub");
    std::wstring replaced = LayPlugin(tree, L"AVPlugin_Replaced.dll", ModuleWith(2, 41));
    std::wstring deleted = LayPlugin(tree, L"AVPlugin_Deleted.dll", ModuleWith(1, 42));
    std::wstring breaking = LayPlugin(tree, L"sub\\AVPlugin_Breaking.dll", ModuleWith(1, 43));
    LayPlugin(tree, L"sub\\AVPlugin_Same.dll", ModuleWith(1, 44));
    Scan(kWarm).Reset();

    // Same name, other records, another time; one gone; one new; one that no longer loads.
    TcModuleConfig other = ModuleWith(3, 45);
    // The new configuration alters what the module reports but not its file. Only the touch that
    // follows makes the cached entry stale, so leaving it out would test a different case.
    TcConfigure(L"AVPlugin_Replaced.dll", &other);
    Touch(replaced, 20);
    ASSERT_TRUE(DeleteFileW(deleted.c_str()));
    std::wstring added = LayPlugin(tree, L"sub\\AVPlugin_Added.dll", ModuleWith(1, 46));
    ASSERT_TRUE(DeleteFileW(breaking.c_str()));
    tree.WriteFile(L"sub\\AVPlugin_Breaking.dll", "no longer a module");

    // Taken after all the edits, so it describes the tree as it is now: three records from the
    // replaced module, one from the added and one from the unchanged module, none from the broken
    // file.
    std::vector<AVPluginDesc> expected = DefaultRegistry();
    Scanned warm = Scan(kWarm);
    EXPECT_TRUE(SameRegistry(Snapshot(warm.Get()), expected));
    std::vector<Status> statuses = Statuses(warm.Get());
    // The four are the replaced, the added, the broken and the unchanged module. The deleted one
    // must leave no status behind, although the old cache file still has an entry for it.
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(StatusOf(statuses, deleted), nullptr);
    EXPECT_EQ(StatusOf(statuses, replaced)->state, AVMODULE_LOADED);
    EXPECT_EQ(StatusOf(statuses, replaced)->plugins, 3);
    EXPECT_EQ(StatusOf(statuses, added)->state, AVMODULE_LOADED);
    EXPECT_EQ(StatusOf(statuses, breaking)->state, AVMODULE_REFUSED);
    EXPECT_EQ(StatusOf(statuses, breaking)->flags, 0u);
    EXPECT_EQ(StatusOf(statuses, breaking)->detail, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT));
    // Staleness is judged module by module: the unchanged module is still deferred although its
    // neighbours had to be loaded again.
    EXPECT_EQ(StatusOf(statuses, tree.Path(L"sub\\AVPlugin_Same.dll"))->state, AVMODULE_DEFERRED);
    warm.Reset();

    // The file now holds what this scan saw: all four current.
    Scanned third = Scan(kWarm);
    EXPECT_TRUE(SameRegistry(Snapshot(third.Get()), expected));
    statuses = Statuses(third.Get());
    EXPECT_EQ(StatusOf(statuses, replaced)->state, AVMODULE_DEFERRED);
    EXPECT_EQ(StatusOf(statuses, added)->state, AVMODULE_DEFERRED);
    // A refusal met by the previous scan is stored like a success, so this time the broken file is
    // reported from the cache without a new attempt.
    EXPECT_EQ(StatusOf(statuses, breaking)->flags, AVMODULEF_REMEMBERED);
}

// A replacement whose last-write time was put back (as a copy that keeps
// times, or an installer, leaves it) is known by its size alone.
struct Replacement {
    const char* what;
    std::wstring relative;
    std::function<void(TempTree&, const std::wstring& path)> replace;
    DWORD state;
    LONG plugins;
};

TEST_F(Cache, AModuleReplacedByAFileOfAnotherSizeWithItsOldTimeIsLoadedAnew) {
    const std::vector<Replacement> replacements = {
        {"a file that is no module", L"AVPlugin_Other.dll",
         [](TempTree& t, const std::wstring&) { t.WriteFile(L"AVPlugin_Other.dll", "no module"); },
         AVMODULE_REFUSED, 0},
        {"the same module, longer and describing more", L"sub\\AVPlugin_Longer.dll",
         [](TempTree&, const std::wstring& path) {
             std::string bytes = ReadBytes(path);
             ASSERT_TRUE(WriteBytes(path, bytes + std::string(512, '\0')));
             TcModuleConfig more = ModuleWith(3, 49);
             TcConfigure(L"AVPlugin_Longer.dll", &more);
         },
         AVMODULE_LOADED, 3},
    };
    tree.MakeDir(L"sub");
    std::vector<std::wstring> paths;
    for (const Replacement& replacement : replacements) {
        paths.push_back(LayPlugin(tree, replacement.relative, ModuleWith(1, 47)));
    }
    Scan(kWarm).Reset();
    for (size_t i = 0; i < replacements.size(); ++i) {
        FILETIME written = LastWrite(paths[i]);
        size_t size = ReadBytes(paths[i]).size();
        replacements[i].replace(tree, paths[i]);
        SetLastWrite(paths[i], written);
        ASSERT_NE(ReadBytes(paths[i]).size(), size) << replacements[i].what;
        FILETIME now = LastWrite(paths[i]);
        ASSERT_EQ(CompareFileTime(&written, &now), 0) << replacements[i].what;
    }

    std::vector<AVPluginDesc> expected = DefaultRegistry();
    host.ClearLines();
    Scanned warm = Scan(kWarm);
    EXPECT_TRUE(SameRegistry(Snapshot(warm.Get()), expected));
    std::vector<Status> statuses = Statuses(warm.Get());
    for (size_t i = 0; i < replacements.size(); ++i) {
        const Status* status = StatusOf(statuses, paths[i]);
        ASSERT_NE(status, nullptr) << replacements[i].what;
        EXPECT_EQ(status->state, replacements[i].state) << replacements[i].what;
        EXPECT_EQ(status->flags, 0u) << replacements[i].what << ": not from its old entry";
        EXPECT_EQ(status->plugins, replacements[i].plugins) << replacements[i].what;
        EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,PluginDll = " + paths[i] + L"."), 1) << replacements[i].what;
    }
}

// Nothing changed but a module deleted: the rewritten file holds the others
// only, so the module put back is loaded, not taken from a stale entry.
TEST_F(Cache, ADeletedModulesEntryIsGoneFromTheRewrittenFile) {
    tree.MakeDir(L"sub");
    std::wstring kept = LayPlugin(tree, L"AVPlugin_Kept.dll", ModuleWith(2, 51));
    std::wstring deleted = LayPlugin(tree, L"sub\\AVPlugin_Deleted.dll", ModuleWith(1, 52));
    std::wstring other = LayPlugin(tree, L"sub\\AVPlugin_Other.dll", ModuleWith(1, 53));
    Scan(kWarm).Reset();
    std::vector<std::wstring> before = CachedPaths(CacheFile());
    ASSERT_EQ(before.size(), 3u);
    ASSERT_NE(std::find(before.begin(), before.end(), deleted), before.end());

    ASSERT_TRUE(DeleteFileW(deleted.c_str()));
    Scanned warm = Scan(kWarm);
    for (const Status& status : Statuses(warm.Get())) {
        EXPECT_EQ(status.state, AVMODULE_DEFERRED) << "nothing else changed";
    }
    warm.Reset();
    std::vector<std::wstring> after = CachedPaths(CacheFile());
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(std::find(after.begin(), after.end(), deleted), after.end()) << "the deleted module's entry is kept";
    EXPECT_NE(std::find(after.begin(), after.end(), kept), after.end());
    EXPECT_NE(std::find(after.begin(), after.end(), other), after.end());

    // The same file put back (its copy keeps size and time): loaded again.
    LayPlugin(tree, L"sub\\AVPlugin_Deleted.dll", ModuleWith(1, 52));
    Scanned back = Scan(kWarm);
    const Status* returned = StatusOf(Statuses(back.Get()), deleted);
    ASSERT_NE(returned, nullptr);
    EXPECT_EQ(returned->state, AVMODULE_LOADED);
    EXPECT_EQ(returned->flags, 0u);
}

// The longest cache path SetScanOptions takes leaves room for the files a
// scan makes beside it: the crash mark while a module loads, and the
// temporary file the cache is written through.
TEST_F(Cache, ACacheFileAtTheLongestPathKeepsItsMarkAndIsWrittenAndTaken) {
    const std::wstring folder = tree.MakeDirOfLength(235 - 13);
    ASSERT_FALSE(folder.empty());
    const std::wstring cacheFile = folder + L"plugins.cache";
    ASSERT_EQ(cacheFile.size(), 235u);
    const std::wstring events = L"AVTC.LongCache." + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (events + L".ready").c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, (events + L".go").c_str());
    TcModuleConfig held = ModuleWith(2, 54);
    lstrcpynW(held.pauseReadyEvent, (events + L".ready").c_str(), TC_NAME_UNITS);
    lstrcpynW(held.pauseGoEvent, (events + L".go").c_str(), TC_NAME_UNITS);
    LayPlugin(tree, L"AVPlugin_Held.dll", held);

    struct Run {
        IAVPluginManager2* manager;
        const wchar_t* root;
        static DWORD WINAPI Scan(void* parameter) {
            Run* run = static_cast<Run*>(parameter);
            run->manager->InitPlugins(run->root);
            return 0;
        }
    };
    Scanned cold(manager.Module(), host.AsHost());
    ASSERT_EQ(SetOptions(cold.Get(), kWarm, cacheFile), S_OK);
    host.ClearLines();
    Run run = {cold.Get(), tree.Root().c_str()};
    HANDLE thread = CreateThread(nullptr, 0, Run::Scan, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    bool inside = WaitForSingleObject(ready, 60000) == WAIT_OBJECT_0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((cacheFile + L".*.loading").c_str(), &found);
    bool marked = search != INVALID_HANDLE_VALUE;
    if (marked) {
        FindClose(search);
    }
    SetEvent(go);
    WaitOrEndProgram({thread}, 60000, "the scan with the long cache path");
    CloseHandle(ready);
    CloseHandle(go);
    EXPECT_TRUE(inside) << "the module's count export was not reached";
    EXPECT_TRUE(marked) << "no crash mark while the module loaded";
    EXPECT_EQ(LinesContaining(Lines(), L"RegistryCache,"), 0);
    EXPECT_TRUE(CacheFileValid(cacheFile));
    cold.Reset();

    Scanned warm(manager.Module(), host.AsHost());
    ASSERT_EQ(SetOptions(warm.Get(), kWarm, cacheFile), S_OK);
    InitChecked(warm.Get(), tree.Root().c_str());
    std::vector<Status> statuses = Statuses(warm.Get());
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, AVMODULE_DEFERRED);
    EXPECT_EQ(warm->GetPluginCount(), 2);
}

TEST_F(Cache, AModuleThatChangedBeforeItsFirstUseFailsThatUseAndKeepsEveryPosition) {
    std::wstring changing = LayPlugin(tree, L"AVPlugin_Changing.dll", ModuleWith(2, 51));
    std::wstring vanishing = LayPlugin(tree, L"AVPlugin_Vanishing.dll", ModuleWith(1, 52));
    std::wstring steady = LayPlugin(tree, L"AVPlugin_Steady.dll", ModuleWith(1, 53));
    Scan(kWarm).Reset();

    Scanned warm = Scan(kWarm);
    // All of these descriptions come from the cache, since no module has been loaded yet. They are
    // the yardstick for the check after the failed uses.
    std::vector<AVPluginDesc> registered = Snapshot(warm.Get());
    // The file stays as it was, but the module now describes other plugins;
    // the other module's file is gone.
    TcModuleConfig other = ModuleWith(2, 54);
    // There is no touch here, so the entry still looks current. Both configurations have two
    // records, so a comparison of counts alone would miss the change; the records themselves must
    // be compared at load time.
    TcConfigure(L"AVPlugin_Changing.dll", &other);
    // Deleting works because the module is only deferred. Windows refuses to delete a DLL that is
    // mapped into a process.
    ASSERT_TRUE(DeleteFileW(vanishing.c_str()));

    host.ClearLines();
    IAVPlugin* plugin = nullptr;
    // The ids come from the old configuration, 51 and not 54, because the registry still lists
    // what the cache said. An id from the new one would not be found and no load would be tried.
    GUID changedId = PluginGuid(51, 1), goneId = PluginGuid(52, 0), steadyId = PluginGuid(53, 0);
    EXPECT_EQ(warm->CreatePlugin(&changedId, 0, &plugin), E_CHANGED_STATE);
    EXPECT_EQ(plugin, nullptr);
    EXPECT_EQ(warm->CreatePlugin(&changedId, 0, &plugin), E_CHANGED_STATE) << "and stays so";
    EXPECT_EQ(warm->CreatePlugin(&goneId, 0, &plugin), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(plugin, nullptr);
    std::vector<Status> statuses = Statuses(warm.Get());
    EXPECT_EQ(StatusOf(statuses, changing)->state, AVMODULE_REFUSED);
    EXPECT_EQ(StatusOf(statuses, changing)->detail, E_CHANGED_STATE);
    EXPECT_NE(StatusOf(statuses, changing)->reason.find(L"changed since it was cached"), std::wstring::npos);
    EXPECT_EQ(StatusOf(statuses, vanishing)->state, AVMODULE_REFUSED);
    EXPECT_EQ(StatusOf(statuses, vanishing)->detail, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(IsLoaded(changing)) << "a module that changed is not kept";
    EXPECT_EQ(LinesContaining(Lines(), L"CreatePlugin,module changed since it was cached,DllPath = " + changing), 1);
    EXPECT_TRUE(SameRegistry(Snapshot(warm.Get()), registered)) << "every position keeps its description";
    // The failures of the two other modules must not spread: this one still loads at its first
    // use.
    ASSERT_EQ(warm->CreatePlugin(&steadyId, 0, &plugin), S_OK);
    EXPECT_EQ(warm->ReleasePlugin(plugin), S_OK);
    warm.Reset();

    // The changed module's entry was dropped: the next scan loads it and registers what it says now.
    std::vector<AVPluginDesc> expected = DefaultRegistry();
    // The changed module's file was never touched, so a kept entry would match it and the module
    // would be deferred with its old records. Being loaded here shows that the entry is gone.
    Scanned next = Scan(kWarm);
    EXPECT_TRUE(SameRegistry(Snapshot(next.Get()), expected));
    EXPECT_EQ(StatusOf(Statuses(next.Get()), changing)->state, AVMODULE_LOADED);
    EXPECT_TRUE(CacheFileValid(CacheFile()));
}

TEST_F(Cache, AFileThatCannotBeWrittenLeavesTheScanAsItIsWithOneLine) {
    LayPlugin(tree, L"AVPlugin_A.dll", ModuleWith(2, 61));
    std::vector<AVPluginDesc> expected = DefaultRegistry();
    tree.MakeDir(L"plugins.cache");  // a folder where the file should be
    host.ClearLines();
    Scanned scanned = Scan(kWarm);
    EXPECT_TRUE(SameRegistry(Snapshot(scanned.Get()), expected));
    std::vector<std::wstring> lines = Lines();
    // The bare prefix counts every line about the cache. Together with the next check it shows
    // that the write failure is the only one, and that trying to read the folder as a file adds
    // none.
    EXPECT_EQ(LinesContaining(lines, L"RegistryCache,"), 1);
    EXPECT_EQ(LinesContaining(lines, L"RegistryCache,file cannot be written,CacheFile = " + CacheFile() + L",Error = "), 1);
    DWORD attributes = GetFileAttributesW(CacheFile().c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would also pass for a
    // missing path. It has to be ruled out first.
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);

    // A cache in a folder that does not exist: the same.
    scanned.Reset();
    // Built by hand because Scan always passes CacheFile(). Setting the options succeeds even
    // though the folder is missing; the problem surfaces only when the scan writes.
    Scanned missing(manager.Module(), host.AsHost());
    ASSERT_EQ(SetOptions(missing.Get(), kWarm, tree.Path(L"no such folder\\plugins.cache")), S_OK);
    host.ClearLines();
    InitChecked(missing.Get(), tree.Root().c_str());
    EXPECT_TRUE(SameRegistry(Snapshot(missing.Get()), expected));
    EXPECT_EQ(LinesContaining(Lines(), L"RegistryCache,file cannot be written"), 1);
}

}  // namespace

namespace {

// Another manager's scan of folder, held inside its one module's count export
// (so holding the module-wide scan lock) until Release.
class HeldScan {
public:
    HeldScan(const testing_support::LoadedModule& module, IUnknown* host, TempTree& tree, const std::wstring& folder)
        : m_module(module), m_host(host), m_root(tree.Path(folder + L"\\")) {
        const std::wstring prefix = L"AVTC.HeldScan." + std::to_wstring(GetCurrentProcessId());
        m_ready = CreateEventW(nullptr, TRUE, FALSE, (prefix + L".ready").c_str());
        m_go = CreateEventW(nullptr, TRUE, FALSE, (prefix + L".go").c_str());
        TcModuleConfig holder = ModuleWith(1, 89);
        lstrcpynW(holder.pauseReadyEvent, (prefix + L".ready").c_str(), TC_NAME_UNITS);
        lstrcpynW(holder.pauseGoEvent, (prefix + L".go").c_str(), TC_NAME_UNITS);
        tree.MakeDir(folder);
        LayPlugin(tree, folder + L"\\AVPlugin_Holder.dll", holder);
    }
    ~HeldScan() {
        Release();
        CloseHandle(m_ready);
        CloseHandle(m_go);
    }

    // Starts the scan; true once it is inside the module, within timeoutMs.
    bool Hold(DWORD timeoutMs) {
        m_thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        return m_thread != nullptr && WaitForSingleObject(m_ready, timeoutMs) == WAIT_OBJECT_0;
    }
    // Lets the scan go on and waits for it to end.
    void Release() {
        SetEvent(m_go);
        if (m_thread != nullptr) {
            WaitOrEndProgram({m_thread}, 60000, "the held scan");  // closes the handle
            m_thread = nullptr;
        }
    }

private:
    static DWORD WINAPI Run(void* parameter) {
        HeldScan* held = static_cast<HeldScan*>(parameter);
        Scanned scanning(held->m_module, held->m_host);
        if (scanning.Get() != nullptr) {
            scanning->InitPlugins(held->m_root.c_str());
        }
        return 0;
    }

    const testing_support::LoadedModule& m_module;
    IUnknown* m_host;
    std::wstring m_root;
    HANDLE m_ready = nullptr;
    HANDLE m_go = nullptr;
    HANDLE m_thread = nullptr;
};

// CreatePlugin of one plugin and ReleasePlugin of what it made, on a thread of its own.
struct CreateCall {
    IAVPluginManager* manager;
    GUID id;
    HRESULT created = E_FAIL;
    HRESULT released = E_FAIL;

    static DWORD WINAPI Run(void* parameter) {
        CreateCall* call = static_cast<CreateCall*>(parameter);
        IAVPlugin* plugin = nullptr;
        call->created = call->manager->CreatePlugin(&call->id, 0, &plugin);
        if (plugin != nullptr) {
            call->released = call->manager->ReleasePlugin(plugin);
        }
        return 0;
    }
};

// What the create functions' calls to CreatePlugin returned, from position from on.
std::vector<HRESULT> CallbackResults(LONG from) {
    std::vector<HRESULT> results;
    for (const TcEvent& event : testing_support::Events(from)) {
        if (event.kind == TC_EV_CALLBACK) {
            results.push_back(static_cast<HRESULT>(event.result));
        }
    }
    return results;
}

// A plugin whose create function makes an instance of a plugin of a deferred
// module calls CreatePlugin with the manager's lock held. With the scan lock
// free, that first use loads the module and succeeds. While another
// manager's scan holds the scan lock it fails at once with
// ERROR_POSSIBLE_DEADLOCK instead of waiting for that scan (which may be
// waiting for this manager's lock), and the module stays deferred, to be
// loaded by a later use.
TEST_F(Cache, AFirstUseFromInsideACreateFunctionLoadsTheModuleOrFailsAtOnceWhileAnotherScanRuns) {
    tree.MakeDir(L"used");
    TcModuleConfig caller = ModuleWith(1, 81, AVPF_MULTI_INSTANCE);
    caller.plugins[0].createPluginInCreate = 1;
    caller.plugins[0].createPluginId = PluginGuid(82, 0);
    LayPlugin(tree, L"used\\AVPlugin_Caller.dll", caller);
    std::wstring freeTarget = LayPlugin(tree, L"used\\AVPlugin_FreeTarget.dll", ModuleWith(1, 82));
    std::wstring busyTarget = LayPlugin(tree, L"used\\AVPlugin_BusyTarget.dll", ModuleWith(1, 83));
    HeldScan held(manager.Module(), host.AsHost(), tree, L"other");
    const std::wstring used = tree.Path(L"used\\");
    Scan(kWarm, used).Reset();

    Scanned warm = Scan(kWarm, used);
    for (const Status& status : Statuses(warm.Get())) {
        ASSERT_EQ(status.state, AVMODULE_DEFERRED) << Utf8(status.path);
    }
    const int freeAttaches = EventCount(TC_EV_ATTACH, L"AVPlugin_FreeTarget.dll");
    const int busyAttaches = EventCount(TC_EV_ATTACH, L"AVPlugin_BusyTarget.dll");
    TcSetManager(warm.Get());

    // No scan runs: the nested first use loads the target's module (the
    // caller's own module is loaded first, by the outer call).
    LONG from = TcEventCount();
    CreateCall first{warm.Get(), PluginGuid(81, 0)};
    WaitOrEndProgram({CreateThread(nullptr, 0, CreateCall::Run, &first, 0, nullptr)}, 60000,
                     "a nested first use with the scan lock free");
    EXPECT_EQ(first.created, S_OK);
    EXPECT_EQ(first.released, S_OK);
    EXPECT_EQ(CallbackResults(from), std::vector<HRESULT>{S_OK});
    EXPECT_TRUE(IsLoaded(freeTarget));
    EXPECT_EQ(EventCount(TC_EV_ATTACH, L"AVPlugin_FreeTarget.dll"), freeAttaches + 1);
    EXPECT_EQ(EventCount(TC_EV_CREATE, L"AVPlugin_FreeTarget.dll"), 1);
    EXPECT_EQ(EventCount(TC_EV_DESTROY, L"AVPlugin_FreeTarget.dll"), 1) << "the instance it made was released";
    EXPECT_EQ(StatusOf(Statuses(warm.Get()), freeTarget)->state, AVMODULE_LOADED);
    EXPECT_EQ(StatusOf(Statuses(warm.Get()), busyTarget)->state, AVMODULE_DEFERRED);

    // Another manager's scan holds the scan lock: the nested first use of the
    // other target fails at once, and the outer CreatePlugin still succeeds.
    caller.plugins[0].createPluginId = PluginGuid(83, 0);
    TcConfigure(L"AVPlugin_Caller.dll", &caller);
    ASSERT_TRUE(held.Hold(20000)) << "the other manager's scan did not reach its module";
    from = TcEventCount();
    CreateCall during{warm.Get(), PluginGuid(81, 0)};
    HANDLE thread = CreateThread(nullptr, 0, CreateCall::Run, &during, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "CreatePlugin from inside a create function waited for another manager's scan";
    held.Release();  // a call still waiting goes on now, so the test ends either way
    WaitOrEndProgram({thread}, 60000, "a nested first use after the scan ended");
    EXPECT_EQ(during.created, S_OK);
    EXPECT_EQ(during.released, S_OK);
    EXPECT_EQ(CallbackResults(from), std::vector<HRESULT>{HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK)});
    EXPECT_FALSE(IsLoaded(busyTarget));
    EXPECT_EQ(EventCount(TC_EV_ATTACH, L"AVPlugin_BusyTarget.dll"), busyAttaches);
    std::vector<Status> statuses = Statuses(warm.Get());
    const Status* busy = StatusOf(statuses, busyTarget);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->state, AVMODULE_DEFERRED) << "a use that could not wait does not refuse the module";
    EXPECT_EQ(busy->detail, S_OK);

    // With the scan over, the same call loads it.
    from = TcEventCount();
    CreateCall after{warm.Get(), PluginGuid(81, 0)};
    WaitOrEndProgram({CreateThread(nullptr, 0, CreateCall::Run, &after, 0, nullptr)}, 60000,
                     "a nested first use once the scan ended");
    TcSetManager(nullptr);
    EXPECT_EQ(after.created, S_OK);
    EXPECT_EQ(CallbackResults(from), std::vector<HRESULT>{S_OK});
    EXPECT_TRUE(IsLoaded(busyTarget));
    EXPECT_EQ(StatusOf(Statuses(warm.Get()), busyTarget)->state, AVMODULE_LOADED);
    EXPECT_TRUE(SameRegistry(Snapshot(warm.Get()), DefaultRegistry(used)));
}

}  // namespace

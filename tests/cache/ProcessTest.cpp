// The cache across processes: a host process that ends while it loads a
// module leaves its crash mark, which makes the module a suspect; only a
// second death convicts it, remembered as crashed until its file changes or
// the host asks for a retry; and two host processes that scan with one cache file at once, many
// rounds, each register the right plugins and leave a valid file. A host
// killed mid-scan leaves what it settled, and the entries it had not reached, in the file.
#include <gtest/gtest.h>

#include "CacheTestSupport.h"
#include "HostSide/UniqueHandle.h"
#include "Reliability.h"
#include "CaseName.h"
#include "TestPaths.h"

using namespace cache_tests;
using reliability::IsLoaded;
using testing_support::BuildDir;

namespace {

constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
// The child creates every registered plugin after its scan.
constexpr DWORD kCreateEach = 0x80000000u;
const wchar_t kCacheChild[] = AVPM_CACHE_CHILD;

// Starts the host program (the cache child, in folder) with arguments and,
// for it alone, the variable set to value (none when null).
HANDLE StartChildIn(const std::wstring& folder, const std::wstring& arguments, const wchar_t* variable = nullptr,
                    const wchar_t* value = nullptr) {
    std::wstring command = L"\"" + folder + kCacheChild + L"\" " + arguments;
    if (variable != nullptr) {
        SetEnvironmentVariableW(variable, value);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    DWORD error = GetLastError();
    if (variable != nullptr) {
        SetEnvironmentVariableW(variable, nullptr);
    }
    if (!started) {
        ADD_FAILURE() << "cannot start the child host: " << error;
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// killInDllMain sets the variable that makes the killing module end it,
// dieAtLine the one that makes the child's log end it at the first line
// holding that text.
HANDLE StartChild(const std::wstring& arguments, bool killInDllMain, const std::wstring& dieAtLine = L"") {
    if (!dieAtLine.empty()) {
        SetEnvironmentVariableW(L"AVTC_DIE_AT_LINE", dieAtLine.c_str());
    }
    HANDLE child = StartChildIn(BuildDir(), arguments, killInDllMain ? L"AVTC_KILL_IN_DLLMAIN" : nullptr, L"1");
    if (!dieAtLine.empty()) {
        SetEnvironmentVariableW(L"AVTC_DIE_AT_LINE", nullptr);
    }
    return child;
}

DWORD WaitChild(HANDLE process) {
    DWORD code = 1000;
    if (process == nullptr) {
        return code;
    }
    EXPECT_EQ(WaitForSingleObject(process, 120000), WAIT_OBJECT_0) << "the child host did not end";
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

// A final backslash is doubled, or it would escape the closing quote.
std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + (!text.empty() && text.back() == L'\\' ? L"\\" : L"") + L"\"";
}

class CacheProcesses : public CacheFixture {
protected:
    std::wstring ChildArguments(DWORD flags) {
        return Quoted(tree.Root()) + L" " + Quoted(CacheFile()) + L" " + std::to_wstring(flags);
    }
    DWORD RunChild(DWORD flags, bool kill) { return WaitChild(StartChild(ChildArguments(flags), kill)); }
    DWORD RunKillingChildIn(const std::wstring& folder, DWORD flags) {
        return WaitChild(StartChildIn(folder, ChildArguments(flags), L"AVTC_KILL_IN_DLLMAIN", L"1"));
    }

    // A host killed from outside while it loads a module: the module tells
    // it is in its DllMain by a file, and waits there.
    void KillChildWhileLoading(const std::wstring& folder, DWORD flags) {
        std::wstring loading = tree.Path(L"loading.flag");
        DeleteFileW(loading.c_str());
        HANDLE child = StartChildIn(folder, ChildArguments(flags), L"AVTC_WAIT_IN_DLLMAIN", loading.c_str());
        ASSERT_NE(child, nullptr);
        bool inDllMain = false;
        for (int wait = 0; wait < 6000 && !inDllMain; ++wait) {
            inDllMain = GetFileAttributesW(loading.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!inDllMain && WaitForSingleObject(child, 20) == WAIT_OBJECT_0) {
                break;  // it ended by itself
            }
        }
        EXPECT_TRUE(inDllMain) << "the child host never reached the module's DllMain";
        TerminateProcess(child, 1);
        EXPECT_EQ(WaitChild(child), 1u);
    }

    // A folder with the manager's DLL and the child host, without the probe beside them.
    std::wstring HostWithoutProbe() {
        tree.MakeDir(L"host");
        tree.CopyModule(AVPM_MANAGER_DLL, L"host\\AVPluginManager.dll");
        tree.CopyModule(kCacheChild, std::wstring(L"host\\") + kCacheChild);
        return tree.Path(L"host\\");
    }

    // A manager of dll over the tree, scanned with flags.
    Scanned ScanWith(const testing_support::LoadedModule& dll, DWORD flags) {
        Scanned scanned(dll, host.AsHost());
        if (scanned.Get() != nullptr) {
            EXPECT_EQ(SetOptions(scanned.Get(), flags, CacheFile()), S_OK);
            InitChecked(scanned.Get(), tree.Root().c_str());
        }
        return scanned;
    }
};

// A host that died while loading a module names a suspect, not a culprit:
// a user's kill looks the same. The next scan probes it when the probe is
// beside the manager (whatever its options) or loads it once more, and
// only a second death convicts it.
struct SuspectCase {
    const char* what;
    bool probeBeside;  // avplugin-scan.exe beside the manager's DLL
    bool killsTwice;   // the module ends every host that loads it; else the host is killed from outside once
};
const SuspectCase kSuspectCases[] = {
    {"KilledFromOutside_ProbeBeside", true, false},
    {"KilledFromOutside_NoProbe", false, false},
    {"KillsItsHostTwice_ProbeBeside", true, true},
    {"KillsItsHostTwice_NoProbe", false, true},
};

class SuspectScan : public CacheProcesses, public testing::WithParamInterface<SuspectCase> {};

TEST_P(SuspectScan, OnlyASecondDeathConvictsAModule) {
    const SuspectCase& c = GetParam();
    // Plugins in the default configuration: one each, in every process.
    tree.CopyModule(AVPM_TEST_PLUGIN_DLL, L"AVPlugin_Good.dll");
    std::wstring subject = tree.CopyModule(AVPM_KILLS_PLUGIN_DLL, L"AVPlugin_Subject.dll");
    std::wstring folder = c.probeBeside ? BuildDir() : HostWithoutProbe();
    testing_support::LoadedModule dll(folder + L"AVPluginManager.dll");
    ASSERT_TRUE(dll.ok());
    const wchar_t* decided = c.probeBeside ? L"TryLoadPluginDll,suspect of an earlier crash,probed in isolation,DllPath = "
                                           : L"TryLoadPluginDll,suspect of an earlier crash,loaded once more,DllPath = ";

    if (!c.killsTwice) {
        KillChildWhileLoading(folder, kWarm);
        host.ClearLines();
        Scanned next = ScanWith(dll, kWarm);
        std::vector<Status> nextStatuses = Statuses(next.Get());
        const Status* suspect = StatusOf(nextStatuses, subject);
        ASSERT_NE(suspect, nullptr);
        EXPECT_EQ(suspect->state, c.probeBeside ? AVMODULE_DEFERRED : AVMODULE_LOADED);
        EXPECT_EQ(suspect->flags, AVMODULEF_SUSPECT | (c.probeBeside ? AVMODULEF_PROBED : 0u));
        EXPECT_EQ(suspect->plugins, 1);
        EXPECT_EQ(next->GetPluginCount(), 2);
        EXPECT_EQ(LinesContaining(Lines(), decided + subject), 1);
        next.Reset();
        // Cleared: the next scan takes its entry as any other.
        host.ClearLines();
        Scanned cleared = ScanWith(dll, kWarm);
        std::vector<Status> clearedStatuses = Statuses(cleared.Get());
        const Status* registered = StatusOf(clearedStatuses, subject);
        ASSERT_NE(registered, nullptr);
        EXPECT_EQ(registered->state, AVMODULE_DEFERRED);
        EXPECT_EQ(registered->flags & AVMODULEF_SUSPECT, 0u);
        EXPECT_EQ(cleared->GetPluginCount(), 2);
        EXPECT_EQ(LinesContaining(Lines(), L"suspect"), 0);
        return;
    }

    ASSERT_EQ(RunKillingChildIn(folder, kWarm), 77u) << "the child was to die inside the module's DllMain";
    // The second host probes the suspect, whose probe it ends, and lives;
    // without a probe the module is loaded once more and ends it too.
    EXPECT_EQ(RunKillingChildIn(folder, kWarm), c.probeBeside ? 1u : 77u);
    host.ClearLines();
    Scanned after = ScanWith(dll, kWarm);
    std::vector<Status> afterStatuses = Statuses(after.Get());
    const Status* crashed = StatusOf(afterStatuses, subject);
    ASSERT_NE(crashed, nullptr);
    EXPECT_EQ(crashed->state, AVMODULE_CRASHED);
    EXPECT_EQ(crashed->flags, AVMODULEF_REMEMBERED | (c.probeBeside ? AVMODULEF_PROBED : 0u));
    EXPECT_EQ(crashed->detail, c.probeBeside ? AVMODULE_E_PROBE_EXITED : E_ABORT);
    EXPECT_TRUE(FAILED(crashed->detail));
    EXPECT_NE(crashed->reason.find(c.probeBeside ? L"exit status 77" : L"The host ended twice"), std::wstring::npos)
        << std::string(crashed->reason.begin(), crashed->reason.end());
    EXPECT_FALSE(IsLoaded(subject));
    EXPECT_EQ(after->GetPluginCount(), 1);
    EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,remembered as crashed,DllPath = " + subject), 1);
}

INSTANTIATE_TEST_SUITE_P(Cache, SuspectScan, testing::ValuesIn(kSuspectCases), testing_support::CaseName);

TEST_F(CacheProcesses, AModuleThatKilledTheHostInDllMainTwiceIsRememberedAsCrashed) {
    tree.CopyModule(AVPM_TEST_PLUGIN_DLL, L"AVPlugin_Good.dll");  // one plugin in every process
    std::wstring killer = tree.CopyModule(AVPM_KILLS_PLUGIN_DLL, L"AVPlugin_Killer.dll");
    ASSERT_EQ(RunChild(kWarm, true), 77u) << "the child was to die inside the module's DllMain";
    // The next host probes the suspect; it ends that probe as well.
    ASSERT_EQ(RunChild(kWarm, true), 1u);

    host.ClearLines();
    Scanned after = Scan(kWarm);
    std::vector<Status> statuses = Statuses(after.Get());
    const Status* crashed = StatusOf(statuses, killer);
    ASSERT_NE(crashed, nullptr);
    EXPECT_EQ(crashed->state, AVMODULE_CRASHED);
    EXPECT_EQ(crashed->flags, AVMODULEF_REMEMBERED | AVMODULEF_PROBED);
    EXPECT_EQ(crashed->detail, AVMODULE_E_PROBE_EXITED);
    EXPECT_EQ(crashed->plugins, 0);
    EXPECT_FALSE(crashed->reason.empty());
    EXPECT_FALSE(IsLoaded(killer));
    EXPECT_EQ(after->GetPluginCount(), 1);
    EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,remembered as crashed,DllPath = " + killer), 1);
    after.Reset();

    // Still remembered by the file itself, the marks being gone.
    Scanned again = Scan(kWarm);
    EXPECT_EQ(StatusOf(Statuses(again.Get()), killer)->state, AVMODULE_CRASHED);
    again.Reset();

    // A retry loads it at once (it kills no one here).
    Scanned retried = Scan(kWarm | AVSCAN_RETRY_FAILED);
    EXPECT_EQ(StatusOf(Statuses(retried.Get()), killer)->state, AVMODULE_LOADED);
    EXPECT_EQ(retried->GetPluginCount(), 2);
    retried.Reset();

    // Killing a host again, its entry current and good: every load with the
    // cache on is marked, so it is a suspect again, and convicted again by
    // the probe of the next host. Then its file changes, and it is tried again.
    ASSERT_EQ(RunChild(AVSCAN_CACHE, true), 77u);
    ASSERT_EQ(RunChild(kWarm, true), 1u);
    Scanned remembered = Scan(kWarm);
    EXPECT_EQ(StatusOf(Statuses(remembered.Get()), killer)->state, AVMODULE_CRASHED);
    remembered.Reset();
    Touch(killer, 30);
    Scanned changed = Scan(kWarm);
    EXPECT_EQ(StatusOf(Statuses(changed.Get()), killer)->state, AVMODULE_LOADED);
    EXPECT_EQ(StatusOf(Statuses(changed.Get()), killer)->flags, 0u);
    EXPECT_TRUE(CacheFileValid(CacheFile()));
}

// A module registered from the cache is loaded at its first use, under a
// crash mark: one whose DllMain kills the host there (its file unchanged: a
// dependency or the environment changed) is a suspect at the next scan, as
// one that kills it at a scan is; probed there without the killing
// variable, it is cleared.
TEST_F(CacheProcesses, AModuleThatKillsTheHostAtItsFirstUseIsASuspectAtTheNextScan) {
    LayPlugin(tree, L"AVPlugin_Good.dll", ModuleWith(2, 82));
    std::wstring killer = tree.CopyModule(AVPM_KILLS_PLUGIN_DLL, L"AVPlugin_Killer.dll");
    Scan(kWarm).Reset();  // cold: every module loaded here, and cached
    ASSERT_EQ(RunChild(kWarm, true), 3u) << "a warm scan loads nothing, so nothing kills the child";
    ASSERT_EQ(RunChild(kWarm | kCreateEach, true), 77u) << "the child was to die at the module's first use";

    host.ClearLines();
    Scanned after = Scan(kWarm);
    std::vector<Status> statuses = Statuses(after.Get());
    const Status* suspect = StatusOf(statuses, killer);
    ASSERT_NE(suspect, nullptr);
    EXPECT_NE(suspect->flags & AVMODULEF_SUSPECT, 0u) << "the first use left no mark";
    EXPECT_EQ(suspect->state, AVMODULE_DEFERRED);
    EXPECT_EQ(LinesContaining(Lines(), L"suspect of an earlier crash,probed in isolation,DllPath = " + killer), 1);
    EXPECT_EQ(after->GetPluginCount(), 3);
    EXPECT_FALSE(IsLoaded(killer));
}

// The mark names a module only while it loads: a host that dies after one
// module has loaded and before the next load begins (here in its own log,
// at the line of a module registered from the cache, which the walk meets
// after the root's module) leaves no module to be called crashed.
TEST_F(CacheProcesses, AHostThatDiesBetweenTwoLoadsLeavesNoModuleCalledCrashed) {
    tree.MakeDir(L"sub");
    std::wstring later = LayPlugin(tree, L"sub\\AVPlugin_Later.dll", ModuleWith(1, 82));
    Scan(kWarm).Reset();  // its entry: deferred in the child's scan
    std::wstring loaded = LayPlugin(tree, L"AVPlugin_Loaded.dll", ModuleWith(2, 83));
    const std::wstring deferredLine = L"TryLoadPluginDll,from the cache,deferred to first use,Plugins = 1,DllPath = " + later;
    HANDLE child = StartChild(Quoted(tree.Root()) + L" " + Quoted(CacheFile()) + L" " + std::to_wstring(kWarm), false,
                              deferredLine);
    ASSERT_EQ(WaitChild(child), 78u) << "the child was to die at the line of the deferred module";
    WIN32_FIND_DATAW found;
    HANDLE mark = FindFirstFileW((CacheFile() + L".*.loading").c_str(), &found);
    ASSERT_NE(mark, INVALID_HANDLE_VALUE) << "the child made no mark: it loaded nothing";
    FindClose(mark);

    host.ClearLines();
    Scanned after = Scan(kWarm);
    std::vector<Status> statuses = Statuses(after.Get());
    ASSERT_NE(StatusOf(statuses, loaded), nullptr);
    EXPECT_EQ(StatusOf(statuses, loaded)->state, AVMODULE_LOADED);
    EXPECT_EQ(StatusOf(statuses, loaded)->flags, 0u);
    EXPECT_EQ(StatusOf(statuses, later)->state, AVMODULE_DEFERRED);
    EXPECT_EQ(after->GetPluginCount(), 3);
    EXPECT_EQ(LinesContaining(Lines(), L"remembered as crashed"), 0);
    after.Reset();
    HANDLE left = FindFirstFileW((CacheFile() + L".*.loading").c_str(), &found);
    EXPECT_EQ(left, INVALID_HANDLE_VALUE) << "the dead host's mark is taken";
    if (left != INVALID_HANDLE_VALUE) {
        FindClose(left);
    }
}

// What tells a file from every other for any reader: its volume and file index.
struct FileIndex {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileIndex& other) const {
        return volume == other.volume && high == other.high && low == other.low;
    }
};
// False when the file cannot be opened.
bool IndexOf(const std::wstring& path, FileIndex* index) {
    // No access asked for: the open conflicts with no writer's share mode.
    hostside::UniqueFile file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &information)) {
        return false;
    }
    index->volume = information.dwVolumeSerialNumber;
    index->high = information.nFileIndexHigh;
    index->low = information.nFileIndexLow;
    return true;
}

// A host rewrites the cache file round after round (a module's time moves
// each round) while a second process reads it in a loop: every read is a
// whole valid file, old or new, the reader's and the host's own. (Wine
// refuses to replace a file that another process holds open, so some of the
// host's writes fail, with their line, and the old file stays.)
//
// And each write is a new file, so a reader that holds a version keeps it
// whole, whatever the writer's timing: a file written in place keeps its
// index and changes under its reader (or, shared with no one, shuts
// readers out while it is half written), which the reader loop sees only if
// it looks at the right moment. The version before each round is held by a
// second name (a hard link) rather than an open handle, which would make the
// replace fail here; the name also keeps the file's index taken, which Wine
// takes from the inode number and would give to a later version once free.
TEST_F(CacheProcesses, AReaderOfTheFileWhileAHostRewritesItNeverReadsAnInvalidFile) {
    tree.MakeDir(L"sub");
    for (int i = 0; i < 12; ++i) {
        LayPlugin(tree, (i % 2 ? L"sub\\" : L"") + std::wstring(L"AVPlugin_R") + std::to_wstring(i) + L".dll",
                  ModuleWith(2, static_cast<unsigned>(90 + i)));
    }
    const std::wstring touched = tree.Path(L"AVPlugin_R0.dll");
    Scan(kWarm).Reset();
    ASSERT_TRUE(CacheFileValid(CacheFile()));

    const std::wstring stop = tree.Path(L"stop");
    const long versions = 60;
    std::wstring command = L"\"" + BuildDir() + AVPM_CACHE_READER + L"\" " + Quoted(CacheFile()) + L" " + Quoted(stop) +
                           L" " + std::to_wstring(versions);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << GetLastError();
    CloseHandle(process.hThread);
    // Rounds until the reader has seen its versions (or a round cap far
    // past what that takes), each a rewrite. Nothing in them ends the test
    // early: the reader is always told to stop.
    int rounds = 0;
    int problems = 0;
    int rewritten = 0;    // rounds that changed the file
    int inPlace = 0;      // of those, rounds after which the file was the one held
    int heldChanged = 0;  // of those, rounds that changed the version held
    for (; rounds < 5000 && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; ++rounds) {
        Touch(touched, 1);
        // A name of its own each round: Wine removes a name of a file that
        // another process holds open (the reader, by the file's other name)
        // only when that process closes it.
        const std::wstring held = tree.Path(L"held-" + std::to_wstring(rounds));
        FileIndex before;
        if (!CreateHardLinkW(held.c_str(), CacheFile().c_str(), nullptr) || !IndexOf(held, &before)) {
            ADD_FAILURE() << "round " << rounds << ": the version could not be held: " << GetLastError();
            break;
        }
        const std::string heldBytes = ReadBytes(held);
        host.ClearLines();
        Scanned scanned = Scan(kWarm);
        problems += LinesContaining(Lines(), L"RegistryCache,file ignored") +
                    LinesContaining(Lines(), L"RegistryCache,file cannot be read");
        EXPECT_EQ(scanned->GetPluginCount(), 24) << "round " << rounds;
        if (ReadBytes(CacheFile()) != heldBytes) {
            ++rewritten;
            FileIndex after;
            EXPECT_TRUE(IndexOf(CacheFile(), &after)) << "round " << rounds << ": " << GetLastError();
            inPlace += after == before ? 1 : 0;
            heldChanged += ReadBytes(held) != heldBytes ? 1 : 0;
        }
        DeleteFileW(held.c_str());
    }
    tree.WriteFile(L"stop", "");
    EXPECT_EQ(WaitChild(process.hProcess), 0u)
        << "1: the reader read an invalid file; 2: it saw fewer than " << versions << " versions in " << rounds << " rounds";
    EXPECT_EQ(problems, 0) << "the host read an invalid file, or none, in some round";
    EXPECT_TRUE(CacheFileValid(CacheFile()));
    EXPECT_GT(rewritten, 0) << "no round rewrote the file, in " << rounds << " rounds";
    EXPECT_EQ(inPlace, 0) << "rounds that wrote the file in place, of " << rewritten << " that rewrote it";
    EXPECT_EQ(heldChanged, 0) << "rounds that changed the version a reader held, of " << rewritten << " that rewrote it";
}

TEST_F(CacheProcesses, TwoHostsSharingOneCacheFileBothGetTheRightRegistry) {
    tree.MakeDir(L"sub");
    for (int i = 0; i < 6; ++i) {
        // The child's plugins take the default configuration: one plugin each.
        tree.CopyModule(AVPM_TEST_PLUGIN_DLL, (i % 2 ? L"sub\\" : L"") + std::wstring(L"AVPlugin_S") + std::to_wstring(i) + L".dll");
    }
    tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"AVPlugin_Refused.dll");
    const std::wstring rounds = L"25";
    const std::wstring expected = L"6";
    std::vector<HANDLE> children;
    for (int child = 0; child < 2; ++child) {
        std::wstring touched = tree.Path(child == 0 ? L"AVPlugin_S0.dll" : L"sub\\AVPlugin_S1.dll");
        children.push_back(StartChild(Quoted(tree.Root()) + L" " + Quoted(CacheFile()) + L" " +
                                          std::to_wstring(kWarm) + L" " + rounds + L" " + expected + L" " + Quoted(touched),
                                      false));
    }
    for (HANDLE child : children) {
        EXPECT_EQ(WaitChild(child), 0u) << "a round registered the wrong plugins (exit 100 + round)";
    }
    EXPECT_TRUE(CacheFileValid(CacheFile()));
    // Nothing of either process is left beside the file.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((CacheFile() + L"*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        EXPECT_EQ(std::wstring(found.cFileName), L"plugins.cache") << "left behind";
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

namespace {

// A tree of modules named in walk order, one plugin each.
std::vector<std::wstring> LayModules(TempTree& tree, int count) {
    std::vector<std::wstring> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(LayPlugin(tree, L"AVPlugin_M" + std::to_wstring(100 + i) + L".dll",
                                  ModuleWith(1, 300u + static_cast<unsigned>(i))));
    }
    return paths;
}

// Of a scan's modules: how many this scan probed, and how many it took from the cache.
struct Sources {
    int probedNow = 0;
    int remembered = 0;
};
Sources SourcesOf(const std::vector<Status>& statuses) {
    Sources sources;
    for (const Status& status : statuses) {
        sources.probedNow += status.flags == AVMODULEF_PROBED ? 1 : 0;
        sources.remembered += (status.flags & AVMODULEF_REMEMBERED) != 0 ? 1 : 0;
    }
    return sources;
}

constexpr DWORD kIsolatedCold = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;

}  // namespace

// A host killed in the middle of an isolated cold scan (here at the line of
// its 80th module of 100) has written the modules settled by then, less at
// most the 64 of the last unwritten stretch: the next start probes only the rest.
TEST_F(CacheProcesses, AHostKilledMidScanLeavesTheNextStartOnlyWhatWasNotSettled) {
    const int modules = 100;
    const int settled = 80;
    std::vector<std::wstring> paths = LayModules(tree, modules);
    const std::wstring dieAt = L"deferred to first use,Plugins = 1,DllPath = " + paths[settled - 1];
    HANDLE child = StartChild(ChildArguments(kIsolatedCold), false, dieAt);
    ASSERT_EQ(WaitChild(child), 78u) << "the child was to die at the line of module " << settled;
    const size_t written = CachedPaths(CacheFile()).size();
    EXPECT_GE(written, static_cast<size_t>(settled - 64 + 1)) << "nothing was written as the scan went";
    EXPECT_LE(written, static_cast<size_t>(modules));

    Scanned after = Scan(kIsolatedCold);
    std::vector<Status> statuses = Statuses(after.Get());
    ASSERT_EQ(statuses.size(), static_cast<size_t>(modules));
    Sources sources = SourcesOf(statuses);
    EXPECT_LE(sources.probedNow, modules - settled + 64) << "the next start probed what the killed one had settled";
    EXPECT_EQ(sources.probedNow + sources.remembered, modules);
    EXPECT_EQ(static_cast<size_t>(sources.remembered), written);
    EXPECT_EQ(after->GetPluginCount(), modules);
}

// A warm scan that changes one module writes as it goes; killed after its
// first write there, it must leave the entries of the modules it had not
// reached yet, which are as the file says: the next start loads and probes none.
TEST_F(CacheProcesses, AWarmScanKilledAfterAWriteKeepsTheEntriesItHadNotReached) {
    const int modules = 100;
    std::vector<std::wstring> paths = LayModules(tree, modules);
    Scan(kIsolatedCold).Reset();
    ASSERT_EQ(CachedPaths(CacheFile()).size(), static_cast<size_t>(modules));
    Touch(paths[0], 10);
    FILETIME before = LastWrite(CacheFile());
    // The warm scan's 71st module: the write after 64 settled is behind it.
    const std::wstring dieAt = L"deferred to first use,Plugins = 1,DllPath = " + paths[70];
    HANDLE child = StartChild(ChildArguments(kIsolatedCold), false, dieAt);
    ASSERT_EQ(WaitChild(child), 78u) << "the child was to die at the line of module 71";
    FILETIME after = LastWrite(CacheFile());
    ASSERT_NE(CompareFileTime(&before, &after), 0) << "the killed scan wrote nothing as it went";
    EXPECT_EQ(CachedPaths(CacheFile()).size(), static_cast<size_t>(modules));

    host.ClearLines();
    Scanned next = Scan(kIsolatedCold);
    std::vector<Status> statuses = Statuses(next.Get());
    ASSERT_EQ(statuses.size(), static_cast<size_t>(modules));
    Sources sources = SourcesOf(statuses);
    EXPECT_EQ(sources.probedNow, 0) << "modules the killed scan had not reached were probed again";
    EXPECT_EQ(sources.remembered, modules);
    EXPECT_EQ(LinesContaining(Lines(), L"from the isolated probe"), 0);
    EXPECT_EQ(next->GetPluginCount(), modules);
}

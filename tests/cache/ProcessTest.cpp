// The cache across processes: a host process killed inside a module's
// DllMain while it scans leaves its crash mark, and the next scan remembers
// that module as crashed until its file changes or the host asks for a
// retry; and two host processes that scan with one cache file at once, many
// rounds, each register the right plugins and leave a valid file.
#include <gtest/gtest.h>

#include "CacheTestSupport.h"
#include "HostSide/UniqueHandle.h"
#include "Reliability.h"
#include "TestPaths.h"

using namespace cache_tests;
using reliability::IsLoaded;
using testing_support::BuildDir;

namespace {

constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
// The child creates every registered plugin after its scan.
constexpr DWORD kCreateEach = 0x80000000u;

// Starts the child host with arguments; killInDllMain sets the variable
// that makes the killing module end it, dieAtLine the one that makes the
// child's log end it at the first line holding that text.
HANDLE StartChild(const std::wstring& arguments, bool killInDllMain, const std::wstring& dieAtLine = L"") {
    std::wstring command = L"\"" + BuildDir() + AVPM_CACHE_CHILD + L"\" " + arguments;
    SetEnvironmentVariableW(L"AVTC_KILL_IN_DLLMAIN", killInDllMain ? L"1" : nullptr);
    SetEnvironmentVariableW(L"AVTC_DIE_AT_LINE", dieAtLine.empty() ? nullptr : dieAtLine.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"AVTC_KILL_IN_DLLMAIN", nullptr);
    SetEnvironmentVariableW(L"AVTC_DIE_AT_LINE", nullptr);
    if (!started) {
        ADD_FAILURE() << "cannot start the child host: " << GetLastError();
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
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
    DWORD RunChild(DWORD flags, bool kill) {
        return WaitChild(StartChild(Quoted(tree.Root()) + L" " + Quoted(CacheFile()) + L" " + std::to_wstring(flags), kill));
    }
};

TEST_F(CacheProcesses, AModuleThatKilledTheHostInDllMainIsRememberedAsCrashed) {
    LayPlugin(tree, L"AVPlugin_Good.dll", ModuleWith(2, 81));
    std::wstring killer = tree.CopyModule(AVPM_KILLS_PLUGIN_DLL, L"AVPlugin_Killer.dll");
    ASSERT_EQ(RunChild(kWarm, true), 77u) << "the child was to die inside the module's DllMain";

    host.ClearLines();
    Scanned after = Scan(kWarm);
    std::vector<Status> statuses = Statuses(after.Get());
    const Status* crashed = StatusOf(statuses, killer);
    ASSERT_NE(crashed, nullptr);
    EXPECT_EQ(crashed->state, AVMODULE_CRASHED);
    EXPECT_EQ(crashed->flags, AVMODULEF_REMEMBERED);
    EXPECT_EQ(crashed->detail, E_ABORT);
    EXPECT_EQ(crashed->plugins, 0);
    EXPECT_FALSE(crashed->reason.empty());
    EXPECT_FALSE(IsLoaded(killer));
    EXPECT_EQ(after->GetPluginCount(), 2);
    EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,remembered as crashed,DllPath = " + killer), 1);
    after.Reset();

    // Still remembered by the file itself, the mark being gone.
    Scanned again = Scan(kWarm);
    EXPECT_EQ(StatusOf(Statuses(again.Get()), killer)->state, AVMODULE_CRASHED);
    again.Reset();

    // A retry loads it at once (it kills no one here).
    Scanned retried = Scan(kWarm | AVSCAN_RETRY_FAILED);
    EXPECT_EQ(StatusOf(Statuses(retried.Get()), killer)->state, AVMODULE_LOADED);
    EXPECT_EQ(retried->GetPluginCount(), 3);
    retried.Reset();

    // Crashed again in a child that loads every module, its entry current and
    // good: every load with the cache on is marked. Then its file changes,
    // and it is tried again.
    ASSERT_EQ(RunChild(AVSCAN_CACHE, true), 77u);
    Scanned remembered = Scan(kWarm);
    EXPECT_EQ(StatusOf(Statuses(remembered.Get()), killer)->state, AVMODULE_CRASHED);
    remembered.Reset();
    Touch(killer, 30);
    Scanned changed = Scan(kWarm);
    EXPECT_EQ(StatusOf(Statuses(changed.Get()), killer)->state, AVMODULE_LOADED);
    EXPECT_EQ(StatusOf(Statuses(changed.Get()), killer)->flags, 0u);
    EXPECT_TRUE(CacheFileValid(CacheFile()));
}

// A module registered from the cache is loaded at its first use; one whose
// DllMain kills the host there (its file unchanged: a dependency or the
// environment changed) is remembered as one that kills it at a scan.
TEST_F(CacheProcesses, AModuleThatKillsTheHostAtItsFirstUseIsRememberedAsCrashed) {
    LayPlugin(tree, L"AVPlugin_Good.dll", ModuleWith(2, 82));
    std::wstring killer = tree.CopyModule(AVPM_KILLS_PLUGIN_DLL, L"AVPlugin_Killer.dll");
    Scan(kWarm).Reset();  // cold: every module loaded here, and cached
    ASSERT_EQ(RunChild(kWarm, true), 3u) << "a warm scan loads nothing, so nothing kills the child";
    ASSERT_EQ(RunChild(kWarm | kCreateEach, true), 77u) << "the child was to die at the module's first use";

    Scanned after = Scan(kWarm);
    const Status* crashed = StatusOf(Statuses(after.Get()), killer);
    ASSERT_NE(crashed, nullptr);
    EXPECT_EQ(crashed->state, AVMODULE_CRASHED);
    EXPECT_EQ(crashed->flags, AVMODULEF_REMEMBERED);
    EXPECT_EQ(after->GetPluginCount(), 2);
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

// A host rewrites the cache file round after round (a module's time moves
// each round) while a second process reads it in a loop: every read is a
// whole valid file, old or new, the reader's and the host's own. (Wine
// refuses to replace a file that another process holds open, so some of the
// host's writes fail, with their line, and the old file stays.)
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
    // past what that takes), each a rewrite.
    int rounds = 0;
    int problems = 0;
    for (; rounds < 5000 && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; ++rounds) {
        Touch(touched, 1);
        host.ClearLines();
        Scanned scanned = Scan(kWarm);
        problems += LinesContaining(Lines(), L"RegistryCache,file ignored") +
                    LinesContaining(Lines(), L"RegistryCache,file cannot be read");
        EXPECT_EQ(scanned->GetPluginCount(), 24) << "round " << rounds;
    }
    tree.WriteFile(L"stop", "");
    EXPECT_EQ(WaitChild(process.hProcess), 0u)
        << "1: the reader read an invalid file; 2: it saw fewer than " << versions << " versions in " << rounds << " rounds";
    EXPECT_EQ(problems, 0) << "the host read an invalid file, or none, in some round";
    EXPECT_TRUE(CacheFileValid(CacheFile()));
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

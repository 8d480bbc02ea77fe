// The cache across processes: a host process that ends while it loads a
// module leaves its crash mark, which makes the module a suspect; only a
// second death convicts it, remembered as crashed until its file changes or
// the host asks for a retry; and two host processes that scan with one cache file at once, many
// rounds, each register the right plugins and leave a valid file.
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

HANDLE StartChild(const std::wstring& arguments, bool killInDllMain) {
    return StartChildIn(BuildDir(), arguments, killInDllMain ? L"AVTC_KILL_IN_DLLMAIN" : nullptr, L"1");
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

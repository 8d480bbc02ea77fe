// The "suspected" step seen from a host: a module a host died loading
// (killed inside its DllMain by a child host of the test) is probed at the
// next scan and flagged AVMODULEF_SUSPECT there, isolated or not; the probe
// the manager starts for it unasked serves that module alone; a skip from
// the host ends that probe; and a suspect that passes its probe and kills
// the host again at its first use is convicted by the scan after.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "Reliability.h"
#include "TestPaths.h"

using namespace cache_tests;
using reliability::IsLoaded;
using testing_support::BuildDir;

namespace {

constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
constexpr DWORD kIsolated = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
// The cache child's flags: after its scan it creates every plugin, having
// set the killing variable in its own environment first.
constexpr DWORD kCreateEach = 0x80000000u;
constexpr DWORD kKillAtFirstUse = 0x40000000u;

const wchar_t kProbedLine[] = L"TryLoadPluginDll,isolated probe,Verdict = ";
const wchar_t kSuspectProbedLine[] = L"TryLoadPluginDll,suspect of an earlier crash,probed in isolation,DllPath = ";

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A variable of this process (and so of every probe it starts) while it lives.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : m_name(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { SetEnvironmentVariableW(m_name, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* m_name;
};

class SuspectStep : public CacheFixture {
protected:
    // The suspect first in walk order, good modules after it (one of them in a subfolder).
    void LayTree() {
        tree.MakeDir(L"sub");
        subject = tree.CopyModule(AVPM_KILLS_PLUGIN_DLL, L"AVPlugin_A_Subject.dll");
        for (const wchar_t* name : {L"AVPlugin_B.dll", L"AVPlugin_C.dll", L"sub\\AVPlugin_D.dll"}) {
            later.push_back(tree.CopyModule(AVPM_TEST_PLUGIN_DLL, name));
        }
    }

    // The cache child over the tree with flags, the killing variable set for
    // it from its start when kill; its exit code.
    DWORD RunChild(DWORD flags, bool kill) {
        std::wstring command = L"\"" + BuildDir() + AVPM_CACHE_CHILD + L"\" \"" + tree.Root() + L"\\\" \"" +
                               CacheFile() + L"\" " + std::to_wstring(flags);
        if (kill) SetEnvironmentVariableW(L"AVTC_KILL_IN_DLLMAIN", L"1");
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        BOOL started =
            CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
        DWORD error = GetLastError();
        if (kill) SetEnvironmentVariableW(L"AVTC_KILL_IN_DLLMAIN", nullptr);
        if (!started) {
            ADD_FAILURE() << "cannot start the child host: " << error;
            return 1000;
        }
        CloseHandle(process.hThread);
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0) << "the child host did not end";
        DWORD code = 1000;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        return code;
    }

    // A host that dies inside the subject's DllMain: the subject is a suspect now.
    void KillAHostAtTheSubject() {
        ASSERT_EQ(RunChild(kWarm, true), 77u) << "the child was to die inside the subject's DllMain";
    }

    std::wstring subject;
    std::vector<std::wstring> later;
};

// In the scan after the death the suspect is probed and flagged, whether the
// scan isolates every module (its own probe decides) or not (the probe
// beside the manager, started for the suspect alone: the modules after it
// load here as in any scan with the cache, unprobed).
struct ModeCase {
    const char* what;
    DWORD flags;
};
const ModeCase kModes[] = {
    {"Warm", kWarm},
    {"Isolated", kIsolated},
};

class SuspectInMode : public SuspectStep, public testing::WithParamInterface<ModeCase> {};

TEST_P(SuspectInMode, IsProbedAndFlaggedAndOnlyItIsProbedUnasked) {
    const ModeCase& c = GetParam();
    const bool isolated = (c.flags & AVSCAN_ISOLATE) != 0;
    LayTree();
    KillAHostAtTheSubject();
    host.ClearLines();
    Scanned next = Scan(c.flags);
    std::vector<Status> statuses = Statuses(next.Get());
    ASSERT_EQ(statuses.size(), 1 + later.size());
    const Status* suspect = StatusOf(statuses, subject);
    ASSERT_NE(suspect, nullptr);
    EXPECT_EQ(suspect->state, AVMODULE_DEFERRED) << Narrow(suspect->reason);
    EXPECT_EQ(suspect->flags, static_cast<DWORD>(AVMODULEF_SUSPECT | AVMODULEF_PROBED));
    for (const std::wstring& path : later) {
        const Status* status = StatusOf(statuses, path);
        ASSERT_NE(status, nullptr);
        SCOPED_TRACE(Narrow(path));
        EXPECT_EQ(status->state, isolated ? AVMODULE_DEFERRED : AVMODULE_LOADED);
        EXPECT_EQ(status->flags, isolated ? static_cast<DWORD>(AVMODULEF_PROBED) : 0u) << "probed: " << !isolated;
    }
    std::vector<std::wstring> lines = Lines();
    EXPECT_EQ(LinesContaining(lines, kProbedLine), isolated ? 4 : 1);
    if (!isolated) {
        EXPECT_EQ(LinesContaining(lines, kSuspectProbedLine + subject), 1);
    }
    EXPECT_EQ(next->GetPluginCount(), 4);
    EXPECT_FALSE(IsLoaded(subject));
    next.Reset();

    // Cleared: the scan after takes its entry as any other, unflagged.
    Scanned cleared = Scan(c.flags);
    std::vector<Status> clearedStatuses = Statuses(cleared.Get());
    const Status* registered = StatusOf(clearedStatuses, subject);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->state, AVMODULE_DEFERRED);
    EXPECT_EQ(registered->flags & AVMODULEF_SUSPECT, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cache, SuspectInMode, testing::ValuesIn(kModes), testing_support::CaseName);

// The host's progress function: skips the module once a waiting event names
// it and the module is inside its DllMain in the probe (or after 10 s).
struct SkipOnceInside {
    const std::wstring& module;
    const std::wstring& flag;  // made by the module in its DllMain
    bool skipped = false;

    static DWORD STDMETHODCALLTYPE Call(void* context, const AVScanProgress* p) {
        SkipOnceInside& self = *static_cast<SkipOnceInside*>(context);
        if (self.skipped || p->event != AVSCANEV_WAITING || p->path == nullptr || self.module != p->path) {
            return AVSCANCB_CONTINUE;
        }
        bool inside = GetFileAttributesW(self.flag.c_str()) != INVALID_FILE_ATTRIBUTES;
        self.skipped = inside || p->elapsedMs > 10000;
        return self.skipped ? AVSCANCB_SKIP : AVSCANCB_CONTINUE;
    }
};

// A suspect that hangs in the probe the manager started for it (without
// AVSCAN_ISOLATE, so with the 30 s default timeout) is skipped by the host
// from its progress function: the skip ends that probe, the module is
// skipped (not hung, not remembered), and the modules after it are handled.
TEST_F(SuspectStep, ASkipEndsTheProbeOfASuspect) {
    LayTree();
    KillAHostAtTheSubject();
    const std::wstring inDllMain = tree.Path(L"in-dllmain.flag");
    ScopedVariable hangs(L"AVTC_WAIT_IN_DLLMAIN", inDllMain);  // the probe inherits it, and the module waits there

    Scanned scanned(manager.Module(), host.AsHost());
    ASSERT_NE(scanned.Get(), nullptr);
    IAVPluginManager3* third = nullptr;
    ASSERT_EQ(scanned->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
    SkipOnceInside skip{subject, inDllMain};
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = kWarm;
    std::wstring file = CacheFile();
    options.cacheFile = file.c_str();
    options.progress = &SkipOnceInside::Call;
    options.progressContext = &skip;
    ASSERT_EQ(third->SetScanOptions(&options), S_OK);
    ULONGLONG began = GetTickCount64();
    EXPECT_EQ(third->InitPlugins(tree.Root().c_str()), S_OK);
    ULONGLONG took = GetTickCount64() - began;
    EXPECT_TRUE(skip.skipped) << "no waiting event named the suspect";
    EXPECT_NE(GetFileAttributesW(inDllMain.c_str()), INVALID_FILE_ATTRIBUTES) << "the probe never reached the module";

    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 1 + later.size());
    const Status* suspect = StatusOf(statuses, subject);
    ASSERT_NE(suspect, nullptr);
    EXPECT_EQ(suspect->state, AVMODULE_SKIPPED) << "the skip did not end the probe: " << Narrow(suspect->reason);
    EXPECT_LT(took, 20000u) << "the scan waited for the module's timeout";
    for (const std::wstring& path : later) EXPECT_EQ(StatusOf(statuses, path)->state, AVMODULE_LOADED);
    EXPECT_EQ(third->RetryModule(0), S_FALSE) << "a skipped module is not remembered";
    EXPECT_FALSE(IsLoaded(subject));
    third->Release();
}

// A suspect that passes its probe (the killing variable is not in the
// scan's environment yet) and then kills the host at its first use has
// killed a host twice: the first use's mark says a host died loading it
// before, and the next scan convicts it at once, without probing it.
TEST_F(SuspectStep, ASuspectThatKillsTheHostAgainAtItsFirstUseIsConvicted) {
    LayTree();
    KillAHostAtTheSubject();
    ASSERT_EQ(RunChild(kWarm | kCreateEach | kKillAtFirstUse, false), 77u)
        << "the second host was to pass the suspect's probe and die at its first use";

    host.ClearLines();
    Scanned after = Scan(kWarm);
    std::vector<Status> statuses = Statuses(after.Get());
    const Status* crashed = StatusOf(statuses, subject);
    ASSERT_NE(crashed, nullptr);
    EXPECT_EQ(crashed->state, AVMODULE_CRASHED) << "flags 0x" << std::hex << crashed->flags;
    EXPECT_EQ(crashed->flags, static_cast<DWORD>(AVMODULEF_REMEMBERED));
    EXPECT_EQ(crashed->detail, E_ABORT) << std::hex << crashed->detail;
    EXPECT_NE(crashed->reason.find(L"The host ended twice"), std::wstring::npos) << Narrow(crashed->reason);
    EXPECT_EQ(LinesContaining(Lines(), L"TryLoadPluginDll,remembered as crashed,DllPath = " + subject), 1);
    EXPECT_EQ(LinesContaining(Lines(), kSuspectProbedLine), 0) << "probed as a suspect once more";
    EXPECT_EQ(after->GetPluginCount(), 3);
    EXPECT_FALSE(IsLoaded(subject));
}

}  // namespace

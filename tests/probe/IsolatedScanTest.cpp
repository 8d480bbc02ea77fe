// AVSCAN_ISOLATE through the built DLL, as a host uses it: every module the
// scan would load is described by avplugin-scan.exe first, and only one that
// described itself validly there is registered. A hostile module among good
// ones leaves the host running, the good ones registered exactly as a
// default scan of the tree without it registers them, the bad one with its
// state, detail and reason, no probe running once InitPlugins returns, and,
// with the cache, no probe started for it in the next scan.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "AVPluginManager/IAVPluginManager2.h"
#include "CacheTestSupport.h"
#include "CaseName.h"
#include "HostLog/HostLogService.h"
#include "ModuleHost.h"
#include "HostSide/ProcessMark.h"
#include "LeftBehind.h"
#include "HostSide/UniqueHandle.h"
#include "ProbeModules.h"
#include "ProbeTestSupport.h"
#include "TestPaths.h"

#ifndef E_CHANGED_STATE
#define E_CHANGED_STATE static_cast<HRESULT>(0x8000000CL)
#endif

using namespace cache_tests;
using probe_tests::ChildProcesses;

namespace {

constexpr DWORD kTimeoutMs = 3000;
const wchar_t kProbeLine[] = L"TryLoadPluginDll,isolated probe,Verdict = ";

class IsolatedScan : public CacheFixture {
protected:
    // A fresh manager of the built module, its options set, scanned over root.
    Scanned ScanIsolated(DWORD flags, const std::wstring& root, const wchar_t* scanner = nullptr) {
        Scanned scanned(manager.Module(), host.AsHost());
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        std::wstring cacheFile = CacheFile();
        options.cacheFile = (flags & AVSCAN_CACHE) != 0 ? cacheFile.c_str() : nullptr;
        options.scanner = scanner;
        options.probeTimeoutMs = kTimeoutMs;
        EXPECT_EQ(scanned->SetScanOptions(&options), S_OK);
        host.ClearLines();
        InitChecked(scanned.Get(), root.c_str());
        EXPECT_TRUE(ChildProcesses(kProbeProgram).empty()) << "a probe outlived InitPlugins";
        return scanned;
    }

    // The good modules around the one under test, in scan order.
    void LayGoodModules(TempTree& into) {
        into.MakeDir(L"sub");
        into.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_GoodA.dll");
        into.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_GoodB.dll");
        into.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"sub\\AVPlugin_GoodC.dll");
    }

    static constexpr const wchar_t* kProbeProgram = L"avplugin-scan.exe";
};

struct HostileScanCase {
    const char* what;
    const wchar_t* module;
    DWORD state;
    HRESULT detail;
};

// Each is never loaded into the host: those a loader could survive are not here.
const HostileScanCase kCases[] = {
    {"AccessViolationInDllMain", AVPM_HOSTILE_ATTACH_AV_DLL, AVMODULE_REFUSED, HRESULT_FROM_WIN32(ERROR_NOACCESS)},
    {"AccessViolationInGetCount", AVPM_HOSTILE_COUNT_AV_DLL, AVMODULE_CRASHED,
     static_cast<HRESULT>(EXCEPTION_ACCESS_VIOLATION)},
    {"AccessViolationInGetInfo", AVPM_HOSTILE_INFO_AV_DLL, AVMODULE_CRASHED,
     static_cast<HRESULT>(EXCEPTION_ACCESS_VIOLATION)},
    {"TerminateProcessInDllMainAtUnload", AVPM_HOSTILE_DETACH_TERMINATE_DLL, AVMODULE_CRASHED, AVMODULE_E_PROBE_EXITED},
    {"StackOverflow", AVPM_HOSTILE_STACK_OVERFLOW_DLL, AVMODULE_CRASHED, static_cast<HRESULT>(EXCEPTION_STACK_OVERFLOW)},
    {"Abort", AVPM_HOSTILE_ABORT_DLL, AVMODULE_CRASHED, AVMODULE_E_PROBE_EXITED},
    {"ExitProcessInDllMain", AVPM_HOSTILE_EXIT_DLL, AVMODULE_CRASHED, AVMODULE_E_PROBE_EXITED},
    {"TerminateProcessOfItself", AVPM_HOSTILE_TERMINATE_DLL, AVMODULE_CRASHED, AVMODULE_E_PROBE_EXITED},
    {"HangInDllMain", AVPM_HOSTILE_ATTACH_HANG_DLL, AVMODULE_HUNG, HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
    {"HangInGetInfo", AVPM_HOSTILE_INFO_HANG_DLL, AVMODULE_HUNG, HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
    {"DescribesOneHundredThousandRecords", AVPM_HOSTILE_MANY_RECORDS_DLL, AVMODULE_REFUSED,
     static_cast<HRESULT>(0x8000000BL)},
};

struct Mode {
    const char* what;
    DWORD flags;
};
const Mode kModes[] = {
    {"Isolate", AVSCAN_ISOLATE},
    {"IsolateCache", AVSCAN_ISOLATE | AVSCAN_CACHE},
    {"IsolateCacheLoadOnUse", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE},
};

class HostileScan : public IsolatedScan, public testing::WithParamInterface<std::tuple<HostileScanCase, Mode>> {};

TEST_P(HostileScan, TheHostLivesAndTheGoodModulesAreRegisteredAsADefaultScanRegistersThem) {
    const HostileScanCase& c = std::get<0>(GetParam());
    const Mode& mode = std::get<1>(GetParam());
    LayGoodModules(tree);
    std::wstring subject = tree.CopyModule(c.module, L"AVPlugin_Subject.dll");
    TempTree without;
    LayGoodModules(without);
    std::vector<AVPluginDesc> expected = DefaultRegistry(without.Root());
    ASSERT_EQ(expected.size(), 6u);

    Scanned first = ScanIsolated(mode.flags, tree.Root());
    EXPECT_TRUE(SameRegistry(Snapshot(first.Get()), expected));
    std::vector<Status> statuses = Statuses(first.Get());
    ASSERT_EQ(statuses.size(), 4u);
    std::wstring firstReason;
    for (const Status& status : statuses) {
        SCOPED_TRACE(testing_support::FileName(status.path).size());
        EXPECT_NE(status.flags & AVMODULEF_PROBED, 0u);
        EXPECT_EQ(status.flags & AVMODULEF_REMEMBERED, 0u);
        if (status.path == subject) {
            EXPECT_EQ(status.state, c.state);
            EXPECT_EQ(status.detail, c.detail) << std::hex << status.detail;
            EXPECT_TRUE(FAILED(status.detail)) << std::hex << status.detail;
            EXPECT_EQ(status.plugins, 0);
            EXPECT_FALSE(status.reason.empty());
            firstReason = status.reason;
        } else {
            bool deferred = (mode.flags & AVSCAN_LOAD_ON_USE) != 0;
            EXPECT_EQ(status.state, deferred ? AVMODULE_DEFERRED : AVMODULE_LOADED);
            EXPECT_EQ(status.plugins, 2);
            EXPECT_TRUE(status.reason.empty());
        }
    }
    std::vector<std::wstring> lines = host.Lines();
    EXPECT_EQ(LinesContaining(lines, kProbeLine), 4);
    const wchar_t* verdict = c.state == AVMODULE_CRASHED ? L"Verdict = crashed" : c.state == AVMODULE_HUNG ? L"Verdict = hung" : L"Verdict = refused";
    EXPECT_EQ(LinesContaining(lines, verdict), 1);
    bool ended = c.state != AVMODULE_REFUSED;
    EXPECT_EQ(LinesContaining(lines, L"isolated probe started again"), ended ? 1 : 0);
    first.Reset();

    if ((mode.flags & AVSCAN_CACHE) == 0) {
        return;
    }
    // The next scan remembers the verdict as it was given, by the probe, and starts no probe for it.
    Scanned second = ScanIsolated(mode.flags, tree.Root());
    EXPECT_TRUE(SameRegistry(Snapshot(second.Get()), expected));
    std::vector<Status> secondStatuses = Statuses(second.Get());
    const Status* remembered = StatusOf(secondStatuses, subject);
    ASSERT_NE(remembered, nullptr);
    EXPECT_EQ(remembered->state, c.state);
    EXPECT_EQ(remembered->detail, c.detail);
    EXPECT_EQ(remembered->flags, static_cast<DWORD>(AVMODULEF_REMEMBERED | AVMODULEF_PROBED));
    EXPECT_EQ(remembered->reason, firstReason);
    EXPECT_EQ(LinesContaining(host.Lines(), kProbeLine), 0) << "a module with a current entry was probed";
}

INSTANTIATE_TEST_SUITE_P(Probe, HostileScan, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kModes)),
                         [](const testing::TestParamInfo<std::tuple<HostileScanCase, Mode>>& param) {
                             return std::string(std::get<0>(param.param).what) + "_" + std::get<1>(param.param).what;
                         });

// Modules that misbehave without ending the probe describe themselves
// there and, loaded on use, are registered from the probe's answer without
// running in the host: their records are those of a good module of the
// same file name, and whatever they started in the probe is gone when
// InitPlugins returns.
struct DescribedCase {
    const char* what;
    const wchar_t* module;
};
const DescribedCase kDescribed[] = {
    {"WritesToStandardOutput", AVPM_HOSTILE_WRITES_STDOUT_DLL},
    {"StartsAChildThatInheritsAndLivesOn", AVPM_HOSTILE_LINGERING_CHILD_DLL},
    {"AccessViolationInDllMainAtUnload", AVPM_HOSTILE_DETACH_AV_DLL},
};

class DescribedScan : public IsolatedScan, public testing::WithParamInterface<DescribedCase> {};

TEST_P(DescribedScan, IsRegisteredFromTheProbesAnswerAndLeavesNothingRunning) {
    const DescribedCase& c = GetParam();
    LayGoodModules(tree);
    tree.CopyModule(AVPM_PROBE_LINGER_EXE, L"ProbeLinger.exe");
    std::wstring subject = tree.CopyModule(c.module, L"AVPlugin_Subject.dll");
    TempTree twin;
    LayGoodModules(twin);
    twin.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Subject.dll");
    std::vector<AVPluginDesc> expected = DefaultRegistry(twin.Root());
    ASSERT_EQ(expected.size(), 8u);
    for (DWORD flags : {AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE, AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE}) {
        Scanned scanned = ScanIsolated(flags, tree.Root());
        EXPECT_TRUE(SameRegistry(Snapshot(scanned.Get()), expected));
        std::vector<Status> statuses = Statuses(scanned.Get());
        const Status* status = StatusOf(statuses, subject);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->state, AVMODULE_DEFERRED);
        EXPECT_EQ(status->flags, static_cast<DWORD>(AVMODULEF_PROBED));
        EXPECT_EQ(status->plugins, 2);
        EXPECT_EQ(GetModuleHandleW(subject.c_str()), nullptr) << "the module ran in the host";
        DWORD lingering = probe_tests::ReadNumber(tree.Path(L"linger.pid"));
        if (lingering != 0) {
            EXPECT_TRUE(probe_tests::ProcessEnds(lingering, 10000)) << "what the module started outlived the scan";
        }
    }
    // (Whether the child got as far as writing its id before the scan ended
    // it varies; the probe client's own test waits for it.)
}

INSTANTIATE_TEST_SUITE_P(Probe, DescribedScan, testing::ValuesIn(kDescribed), testing_support::CaseName);

// Without its probe program, an isolated scan registers what the cache
// already holds and refuses every module it would have had to probe, naming
// the program and the system's message; it loads nothing unprobed.
TEST_F(IsolatedScan, AMissingProbeProgramRefusesTheUnprobedAndKeepsWhatTheCacheHolds) {
    const DWORD flags = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_GoodA.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_GoodB.dll");
    ScanIsolated(flags, tree.Root()).Reset();
    std::wstring added = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Added.dll");
    std::wstring program = tree.Path(L"absent\\avplugin-scan.exe");

    Scanned scanned = ScanIsolated(flags, tree.Root(), program.c_str());
    EXPECT_EQ(scanned->GetPluginCount(), 4);
    for (const Status& status : Statuses(scanned.Get())) {
        if (status.path != added) {
            EXPECT_EQ(status.state, AVMODULE_DEFERRED);
            continue;
        }
        EXPECT_EQ(status.state, AVMODULE_REFUSED);
        EXPECT_EQ(status.reason.rfind(L"The probe program avplugin-scan.exe could not start: ", 0), 0u)
            << std::string(status.reason.begin(), status.reason.end());
        EXPECT_EQ(status.plugins, 0);
    }
    scanned.Reset();
    // Not remembered against the module: with its program back, it is probed and registered.
    Scanned again = ScanIsolated(flags, tree.Root());
    EXPECT_EQ(again->GetPluginCount(), 6);
}

// A probe that had no memory for a module's answer refuses that module for
// this scan only: with the cache, the next scan probes it again rather than
// remembering it as crashed.
TEST_F(IsolatedScan, TheProbesOwnWantOfMemoryIsNotRememberedAgainstTheModule) {
    const DWORD flags = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Good.dll");
    std::wstring starving = tree.CopyModule(AVPM_HOSTILE_STARVES_PROBE_DLL, L"AVPlugin_Starving.dll");
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan == 0 ? "first scan" : "second scan");
        Scanned scanned = ScanIsolated(flags, tree.Root());
        EXPECT_EQ(scanned->GetPluginCount(), 2);
        std::vector<Status> statuses = Statuses(scanned.Get());
        const Status* status = StatusOf(statuses, starving);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->state, AVMODULE_REFUSED);
        EXPECT_EQ(status->detail, E_OUTOFMEMORY) << std::hex << status->detail;
        EXPECT_EQ(status->flags, static_cast<DWORD>(AVMODULEF_PROBED)) << "remembered, not probed";
        EXPECT_EQ(status->reason, L"The probe had no memory for the module's answer.");
        std::vector<std::wstring> lines = host.Lines();
        EXPECT_EQ(LinesContaining(lines, L"Verdict = refused"), 1);
        EXPECT_EQ(LinesContaining(lines, L"isolated probe started again"), 0);
    }
}

// A module whose record 0 fails the record checks and whose record 1 passes
// them: the plugin of record 1 is created at its first use, after the scan
// that probed it and after a warm start that has only the cache to go by,
// so the cache holds it by its own index, 1.
TEST_F(IsolatedScan, TheValidRecordAfterAnInvalidOneIsCreatedAtFirstUseAndCachedByItsIndex) {
    const DWORD flags = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    std::wstring subject = tree.CopyModule(AVPM_HOSTILE_FIRST_RECORD_INVALID_DLL, L"AVPlugin_Subject.dll");
    std::vector<AVPluginDesc> expected = DefaultRegistry(tree.Root());
    ASSERT_EQ(expected.size(), 1u);
    for (bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "a warm start from the cache" : "the scan that probes it");
        Scanned scanned = ScanIsolated(flags, tree.Root());
        EXPECT_TRUE(SameRegistry(Snapshot(scanned.Get()), expected));
        EXPECT_EQ(LinesContaining(host.Lines(), kProbeLine), warm ? 0 : 1);
        std::vector<Status> statuses = Statuses(scanned.Get());
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].state, AVMODULE_DEFERRED);
        EXPECT_EQ(statuses[0].flags, static_cast<DWORD>(warm ? AVMODULEF_REMEMBERED : AVMODULEF_PROBED));
        EXPECT_EQ(statuses[0].plugins, 1);
        IAVPlugin* plugin = nullptr;
        ASSERT_EQ(scanned->CreatePlugin(&expected[0].guid, 0, &plugin), S_OK);
        EXPECT_EQ(scanned->ReleasePlugin(plugin), S_OK);
        statuses = Statuses(scanned.Get());
        EXPECT_EQ(statuses[0].state, AVMODULE_LOADED);
    }
}

// A module that imports a DLL lying beside it, found only because its
// folder is current while it loads: the probe finds it as the host's own
// scan does, and an isolated scan registers exactly what a default one does.
class DependencyBeside : public IsolatedScan, public testing::WithParamInterface<Mode> {};

TEST_P(DependencyBeside, AnIsolatedScanRegistersWhatADefaultScanRegisters) {
    const Mode& mode = GetParam();
    LayGoodModules(tree);
    std::wstring subject = tree.CopyModule(AVPM_HOSTILE_NEEDS_DEPENDENCY_DLL, L"sub\\AVPlugin_NeedsDependency.dll");
    tree.CopyModule(AVPM_PROBE_DEPENDENCY_DLL, L"sub\\AVProbeDependency.dll");
    std::vector<AVPluginDesc> expected = DefaultRegistry(tree.Root());
    ASSERT_EQ(expected.size(), 8u);

    Scanned scanned = ScanIsolated(mode.flags, tree.Root());
    EXPECT_TRUE(SameRegistry(Snapshot(scanned.Get()), expected));
    std::vector<Status> statuses = Statuses(scanned.Get());
    const Status* status = StatusOf(statuses, subject);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->plugins, 2) << std::string(status->reason.begin(), status->reason.end());
    EXPECT_NE(status->flags & AVMODULEF_PROBED, 0u);
    EXPECT_EQ(status->state, (mode.flags & AVSCAN_LOAD_ON_USE) != 0 ? AVMODULE_DEFERRED : AVMODULE_LOADED);
    for (const AVPluginDesc& desc : expected) {
        IAVPlugin* plugin = nullptr;
        ASSERT_EQ(scanned->CreatePlugin(&desc.guid, 0, &plugin), S_OK);
        EXPECT_EQ(scanned->ReleasePlugin(plugin), S_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, DependencyBeside, testing::ValuesIn(kModes), testing_support::CaseName);

// A host that sets isolation and never asks more still gets the plugins of
// its good modules, from the probe's answer, and loads a module at its first use.
TEST_F(IsolatedScan, LoadingOnUseFromTheProbesAnswerLoadsTheModuleAtItsFirstUse) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Good.dll");
    Scanned scanned = ScanIsolated(AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE, tree.Root());
    ASSERT_EQ(scanned->GetPluginCount(), 2);
    std::vector<Status> before = Statuses(scanned.Get());
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].state, AVMODULE_DEFERRED);
    EXPECT_EQ(GetModuleHandleW(before[0].path.c_str()), nullptr) << "a deferred module was loaded into the host";
    AVPluginDesc desc;
    ASSERT_EQ(scanned->GetPluginInfo(1, &desc), S_OK);
    IAVPlugin* plugin = nullptr;
    ASSERT_EQ(scanned->CreatePlugin(&desc.guid, 0, &plugin), S_OK);
    EXPECT_EQ(scanned->ReleasePlugin(plugin), S_OK);
    std::vector<Status> after = Statuses(scanned.Get());
    EXPECT_EQ(after[0].state, AVMODULE_LOADED);
    EXPECT_NE(after[0].flags & AVMODULEF_PROBED, 0u);
}

// A scan with the probe holds the module-wide lock only while a module loads
// into the host: another manager's first use goes on while the probe waits
// for a module that hangs, and does not wait for the probe's timeout.
TEST_F(IsolatedScan, AFirstUseDoesNotWaitForAnotherManagersProbe) {
    TempTree warmTree;
    warmTree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Warm.dll");
    Scan(AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, warmTree.Root()).Reset();  // cold: cached
    Scanned warm = Scan(AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, warmTree.Root());
    ASSERT_EQ(Statuses(warm.Get()).at(0).state, AVMODULE_DEFERRED);

    tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"AVPlugin_Hangs.dll");
    Scanned hanging(manager.Module(), host.AsHost());
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = AVSCAN_ISOLATE;
    options.probeTimeoutMs = 8000;
    ASSERT_EQ(hanging->SetScanOptions(&options), S_OK);
    std::atomic<bool> scanned{false};
    std::thread scanning([&] {
        hanging->InitPlugins(tree.Root().c_str());
        scanned = true;
    });
    // The probe is on the hanging module once its process runs.
    for (int i = 0; i < 500 && ChildProcesses(kProbeProgram).empty(); ++i) Sleep(10);
    EXPECT_FALSE(ChildProcesses(kProbeProgram).empty()) << "the other manager's probe never started";

    AVPluginDesc desc;
    ASSERT_EQ(warm->GetPluginInfo(0, &desc), S_OK);
    IAVPlugin* plugin = nullptr;
    EXPECT_EQ(warm->CreatePlugin(&desc.guid, 0, &plugin), S_OK);
    EXPECT_FALSE(scanned) << "the first use waited for the other manager's probe to time out";
    if (plugin != nullptr) warm->ReleasePlugin(plugin);
    scanning.join();
    EXPECT_EQ(Statuses(hanging.Get()).at(0).state, AVMODULE_HUNG);
}

// A deferred module's file replaced between InitPlugins and its first use by
// one that describes the same records is not loaded into the host unprobed:
// its first use is refused with E_CHANGED_STATE, and the next scan probes the
// new file and serves it.
FILETIME LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes));
    return attributes.ftLastWriteTime;
}

void SetLastWrite(const std::wstring& path, const FILETIME& time) {
    hostside::UniqueFile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    EXPECT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &time));
}

struct Replacement {
    const char* what;
    void (*replace)(const std::wstring& path);
};
const Replacement kReplacements[] = {
    // Same bytes, a new last-write time: a copy of the module put over it.
    {"ItsTimeMoves", [](const std::wstring& path) { Touch(path, 60); }},
    // Bytes past its image (which the loader ignores), its old time put back.
    {"ItsSizeGrowsWithItsOldTime",
     [](const std::wstring& path) {
         FILETIME old = LastWrite(path);
         {
             hostside::UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr));
             ASSERT_TRUE(file.Valid());
             const char tail[512] = {};
             DWORD written = 0;
             ASSERT_TRUE(WriteFile(file.Get(), tail, sizeof tail, &written, nullptr));
         }
         SetLastWrite(path, old);
     }},
};

struct Registration {
    const char* what;
    DWORD flags;
    bool fromCache;  // a second scan registers it from the cache the first one wrote
};
const Registration kRegistrations[] = {
    {"FromTheProbe", AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE, false},
    {"FromTheProbeWithTheCache", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, false},
    {"FromTheCache", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, true},
};

class ReplacedBeforeFirstUse : public IsolatedScan,
                               public testing::WithParamInterface<std::tuple<Replacement, Registration>> {};

TEST_P(ReplacedBeforeFirstUse, IsRefusedAtFirstUseAndProbedAgainByTheNextScan) {
    const Replacement& replacement = std::get<0>(GetParam());
    const Registration& registration = std::get<1>(GetParam());
    std::wstring subject = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_Subject.dll");
    if (registration.fromCache) {
        ScanIsolated(registration.flags, tree.Root()).Reset();
    }
    Scanned scanned = ScanIsolated(registration.flags, tree.Root());
    ASSERT_EQ(scanned->GetPluginCount(), 2);
    std::vector<Status> statuses = Statuses(scanned.Get());
    const Status* before = StatusOf(statuses, subject);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(before->state, AVMODULE_DEFERRED);
    ASSERT_EQ(before->flags, static_cast<DWORD>(registration.fromCache ? AVMODULEF_REMEMBERED : AVMODULEF_PROBED));

    replacement.replace(subject);
    DeleteFileW(tree.Path(L"loaded-by.pid").c_str());  // the probe's, from the scan
    AVPluginDesc desc;
    ASSERT_EQ(scanned->GetPluginInfo(0, &desc), S_OK);
    IAVPlugin* plugin = nullptr;
    EXPECT_EQ(scanned->CreatePlugin(&desc.guid, 0, &plugin), E_CHANGED_STATE);
    if (plugin != nullptr) scanned->ReleasePlugin(plugin);
    EXPECT_EQ(GetModuleHandleW(subject.c_str()), nullptr) << "the replaced module was loaded into the host unprobed";
    EXPECT_NE(probe_tests::ReadNumber(tree.Path(L"loaded-by.pid")), GetCurrentProcessId());
    statuses = Statuses(scanned.Get());
    const Status* refused = StatusOf(statuses, subject);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->state, AVMODULE_REFUSED);
    EXPECT_EQ(refused->detail, E_CHANGED_STATE);
    EXPECT_EQ(refused->reason, L"The module's file changed after the scan described it: it is not loaded unprobed.");
    EXPECT_EQ(scanned->GetPluginCount(), 2) << "registry positions keep their descriptions";
    scanned.Reset();

    Scanned next = ScanIsolated(registration.flags, tree.Root());
    EXPECT_EQ(LinesContaining(host.Lines(), kProbeLine), 1) << "the new file was not probed";
    ASSERT_EQ(next->GetPluginCount(), 2);
    ASSERT_EQ(next->CreatePlugin(&desc.guid, 0, &plugin), S_OK);
    EXPECT_EQ(next->ReleasePlugin(plugin), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Probe, ReplacedBeforeFirstUse,
                         testing::Combine(testing::ValuesIn(kReplacements), testing::ValuesIn(kRegistrations)),
                         [](const testing::TestParamInfo<std::tuple<Replacement, Registration>>& param) {
                             return std::string(std::get<0>(param.param).what) + "_" + std::get<1>(param.param).what;
                         });

}  // namespace

namespace {

std::string Narrowed(const std::wstring& text) {
    std::string out;
    for (wchar_t unit : text) out += static_cast<char>(unit < 128 ? unit : '?');
    return out;
}

std::string Hex(HRESULT value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// Host sessions with isolation, each with a probe that a module crashes and
// a new probe for the modules after it: load the manager DLL from a folder
// of its own with the probe beside it, scan, use a plugin, release, unload.
// 200 of them leave no TLS slot, kernel handle or memory behind.
// A cycle that fails says which step did, and what became of each module.
bool IsolatedCycle(const std::wstring& dll, const std::wstring& root) {
    hostlog::LogHost host;  // declared before the module, so it outlives it
    testing_support::LoadedModule module(dll);
    if (!module.ok()) {
        ADD_FAILURE() << "the manager DLL did not load: " << GetLastError();
        return false;
    }
    std::string failed;
    IAVPluginManager* manager = module.CreateManager(host.AsHost());
    if (manager == nullptr) {
        failed = "no manager";
    } else {
        IAVPluginManager2* second = Second(manager);
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = AVSCAN_ISOLATE;
        options.probeTimeoutMs = kTimeoutMs;
        AVPluginDesc desc = {};
        IAVPlugin* plugin = nullptr;
        HRESULT hr = S_OK;
        if (second == nullptr) {
            failed = "no second interface";
        } else if ((hr = second->SetScanOptions(&options)) != S_OK) {
            failed = "SetScanOptions " + Hex(hr);
        } else if ((hr = second->InitPlugins(root.c_str())) != S_OK) {
            failed = "InitPlugins " + Hex(hr);
        } else if (second->GetPluginCount() != 4) {
            failed = std::to_string(second->GetPluginCount()) + " plugins;";
            for (const Status& status : Statuses(second)) {
                failed += " [" + Narrowed(status.path) + ": state " + std::to_string(status.state) + ", detail " +
                          Hex(status.detail) + ", " + Narrowed(status.reason) + "]";
            }
        } else if (second->GetPluginInfo(0, &desc) != S_OK ||
                   (hr = second->CreatePlugin(&desc.guid, 0, &plugin)) != S_OK) {
            failed = "CreatePlugin " + Hex(hr);
        } else if (second->ReleasePlugin(plugin) != S_OK) {
            failed = "ReleasePlugin";
        }
        if (second != nullptr) second->Release();
        manager->Release();
    }
    if (failed.empty() && module.Functions().pfnCanUnloadNow() != S_OK) failed = "the DLL cannot unload";
    module.Unload();
    if (!failed.empty()) ADD_FAILURE() << failed;
    return failed.empty();
}

TEST(IsolatedUnload, TwoHundredIsolatedScansLeaveNothingBehind) {
    TempTree tree;
    tree.MakeDir(L"host\\AVPlugins");
    // The probe is found beside the DLL's own file, wherever that is.
    std::wstring dll = tree.CopyModule(AVPM_MANAGER_DLL, L"host\\AVPluginManager.dll");
    tree.CopyModule(L"avplugin-scan.exe", L"host\\avplugin-scan.exe");
    std::wstring root = tree.Path(L"host\\AVPlugins\\");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"host\\AVPlugins\\AVPlugin_A.dll");
    tree.CopyModule(AVPM_HOSTILE_INFO_AV_DLL, L"host\\AVPlugins\\AVPlugin_B.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"host\\AVPlugins\\AVPlugin_C.dll");
    testing_support::ExpectNothingLeftBehind(200, [&] { return IsolatedCycle(dll, root); });
    EXPECT_TRUE(ChildProcesses(L"avplugin-scan.exe").empty());
}

}  // namespace

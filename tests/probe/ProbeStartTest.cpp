// Probe starts on an isolated scan's parallel path, as a host sees them: a
// process start the system refuses once, a probe that ends before it greets
// (at its first start or after a module ended the probe before it), and a
// probe slower to greet than one module may take, each cost the scan one
// more start, never its probe: every module is still described, and the
// scan does not call the probe unavailable.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ImportHook.h"
#include "ProbeModules.h"
#include "ProbeTestSupport.h"
#include "TestPaths.h"
#include "ThirdHost.h"

using namespace probe_tests;
using cache_tests::Status;

namespace {

const wchar_t kProbeLine[] = L"TryLoadPluginDll,isolated probe,Verdict = ";

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The fake probe's variables for one test, cleared when it ends.
class FakeProbeMode {
public:
    FakeProbeMode(const wchar_t* mode, const std::wstring& counter, const wchar_t* dieAt) {
        SetEnvironmentVariableW(L"AVPM_FAKE_PROBE", mode);
        SetEnvironmentVariableW(L"AVPM_FAKE_PROBE_COUNT", counter.c_str());
        SetEnvironmentVariableW(L"AVPM_FAKE_PROBE_DIE_AT", dieAt);
    }
    ~FakeProbeMode() {
        for (const wchar_t* name : {L"AVPM_FAKE_PROBE", L"AVPM_FAKE_PROBE_COUNT", L"AVPM_FAKE_PROBE_DIE_AT"}) {
            SetEnvironmentVariableW(name, nullptr);
        }
    }
    FakeProbeMode(const FakeProbeMode&) = delete;
    FakeProbeMode& operator=(const FakeProbeMode&) = delete;
};

// The fake probe program's starts, counted in its file.
DWORD FakeStarts(const std::wstring& counter) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    return GetFileAttributesExW(counter.c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
}

class ProbeStarts : public ThirdHost {
protected:
    // Modules of the given names in the root, in walk order.
    std::vector<std::wstring> Lay(const std::vector<std::wstring>& names) {
        std::vector<std::wstring> paths;
        for (const std::wstring& name : names) paths.push_back(tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, name));
        return paths;
    }
    // One probe at a time, so the starts come in a known order.
    void ScanWithOneProbe(const wchar_t* scanner, DWORD timeoutMs) {
        ThirdOptions options;
        options.timeoutMs = timeoutMs;
        options.probes = 1;
        options.scanner = scanner;
        Make(options, nullptr);
        Run();
    }
    void ExpectEveryModuleDescribed(const std::vector<std::wstring>& paths) {
        std::vector<Status> statuses = Statuses();
        ASSERT_EQ(statuses.size(), paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(statuses[i].state, AVMODULE_DEFERRED) << Narrow(statuses[i].path) << ": " << Narrow(statuses[i].reason);
            EXPECT_EQ(statuses[i].flags, static_cast<DWORD>(AVMODULEF_PROBED)) << i;
        }
        AVScanResult result = Result();
        EXPECT_EQ(result.flags & AVSCANR_PROBE_UNAVAILABLE, 0u) << std::hex << result.probeDetail;
        EXPECT_EQ(result.deferred, static_cast<LONG>(paths.size()));
    }
};

// The system refuses the first process start of the probe (as Wine now and
// then does on a loaded machine): it is tried once more, and that probe
// serves the whole scan. Refused twice, the probe is given up for the scan
// with the system's error, and no module is loaded unprobed. A missing
// program is not tried twice. (No host can make CreateProcessW fail on
// demand, so the DLL's own import of it answers for the refused starts.)
struct RefusedCase {
    const char* what;
    int refusals;
    DWORD error;
    int tries;         // the DLL's calls of CreateProcessW in the scan
    bool served;       // the modules were described
};
const RefusedCase kRefusedCases[] = {
    {"RefusedOnce", 1, ERROR_NO_SYSTEM_RESOURCES, 2, true},
    {"RefusedTwice", 2, ERROR_NO_SYSTEM_RESOURCES, 2, false},
    {"ProgramMissing", 1, ERROR_FILE_NOT_FOUND, 1, false},
};

class RefusedStart : public ProbeStarts, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedStart, IsTriedOnceMoreUnlessTheProgramIsMissing) {
    const RefusedCase& c = GetParam();
    std::vector<std::wstring> paths = Lay({L"AVPlugin_A.dll", L"AVPlugin_B.dll", L"AVPlugin_C.dll"});
    RefusedProcessStarts refused(manager.Module().Handle(), c.refusals, c.error);
    ASSERT_TRUE(refused.Installed()) << "the DLL does not import CreateProcessW from KERNEL32.dll";
    ScanWithOneProbe(nullptr, 5000);
    EXPECT_EQ(refused.Calls(), c.tries);
    if (c.served) {
        ExpectEveryModuleDescribed(paths);
        EXPECT_EQ(Result().probesStarted, 1u);
        return;
    }
    std::vector<Status> statuses = Statuses();
    ASSERT_EQ(statuses.size(), paths.size());
    for (const Status& status : statuses) {
        EXPECT_EQ(status.state, AVMODULE_REFUSED);
        EXPECT_EQ(status.detail, HRESULT_FROM_WIN32(c.error)) << std::hex << status.detail;
        EXPECT_NE(status.reason.find(L"could not start"), std::wstring::npos) << Narrow(status.reason);
    }
    AVScanResult result = Result();
    EXPECT_NE(result.flags & AVSCANR_PROBE_UNAVAILABLE, 0u);
    EXPECT_EQ(result.probeDetail, HRESULT_FROM_WIN32(c.error)) << std::hex << result.probeDetail;
    EXPECT_EQ(result.probesStarted, 0u);
    for (const std::wstring& path : paths) EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "loaded unprobed";
}

INSTANTIATE_TEST_SUITE_P(Probe, RefusedStart, testing::ValuesIn(kRefusedCases), testing_support::CaseName);

// A probe that ends before it greets is started once more for the module it
// was started for: at the scan's first start, and again at a later start,
// after a module ended the probe that had greeted (one such death per start,
// not one per scan).
struct EndedBeforeGreetingCase {
    const char* what;
    const wchar_t* dieAt;                 // the fake probe's starts that end before greeting
    std::vector<std::wstring> modules;    // in walk order; "EndsProbe" ends the probe serving it
    DWORD starts;                         // the fake's starts in the scan
};
const EndedBeforeGreetingCase kEndedCases[] = {
    {"AtTheFirstStart", L"1", {L"AVPlugin_A.dll", L"AVPlugin_B.dll"}, 2},
    {"AtAStartAfterAModuleEndedTheProbe", L"1,3", {L"AVPlugin_A.dll", L"AVPlugin_B_EndsProbe.dll", L"AVPlugin_C.dll"}, 4},
};

class EndedBeforeGreeting : public ProbeStarts, public testing::WithParamInterface<EndedBeforeGreetingCase> {};

TEST_P(EndedBeforeGreeting, IsStartedOnceMoreAndServesTheScan) {
    const EndedBeforeGreetingCase& c = GetParam();
    std::vector<std::wstring> paths = Lay(c.modules);
    std::wstring fake = testing_support::BuiltModule(AVPM_FAKE_PROBE_EXE);
    std::wstring counter = tree.Path(L"starts.count");
    {
        FakeProbeMode mode(L"dies-at", counter, c.dieAt);
        ScanWithOneProbe(fake.c_str(), 5000);
    }
    EXPECT_EQ(FakeStarts(counter), c.starts) << "the fake probe did not end where it was told to";
    std::vector<Status> statuses = Statuses();
    ASSERT_EQ(statuses.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        bool ender = paths[i].find(L"EndsProbe") != std::wstring::npos;
        EXPECT_EQ(statuses[i].state, ender ? AVMODULE_CRASHED : AVMODULE_DEFERRED)
            << Narrow(statuses[i].path) << ": " << Narrow(statuses[i].reason);
        EXPECT_EQ(statuses[i].detail, ender ? AVMODULE_E_PROBE_EXITED : S_OK) << std::hex << statuses[i].detail;
    }
    AVScanResult result = Result();
    EXPECT_EQ(result.flags & AVSCANR_PROBE_UNAVAILABLE, 0u) << std::hex << result.probeDetail;
    EXPECT_EQ(result.probesStarted, c.starts);
    EXPECT_EQ(cache_tests::LinesContaining(host.Lines(), kProbeLine), static_cast<int>(paths.size()));
    EXPECT_TRUE(ChildProcesses(AVPM_FAKE_PROBE_EXE).empty()) << "a probe outlived InitPlugins";
}

INSTANTIATE_TEST_SUITE_P(Probe, EndedBeforeGreeting, testing::ValuesIn(kEndedCases), testing_support::CaseName);

// A new probe may greet later than one module may take (a slow start on a
// loaded machine): its greeting has an allowance of its own, so a probe
// greeting after 2.5 s serves a scan whose modules have 1 s each.
TEST_F(ProbeStarts, ANewProbeHasLongerToGreetThanAModuleHasToAnswer) {
    std::vector<std::wstring> paths = Lay({L"AVPlugin_A.dll", L"AVPlugin_B.dll"});
    std::wstring fake = testing_support::BuiltModule(AVPM_FAKE_PROBE_EXE);
    {
        FakeProbeMode mode(L"greets-late", tree.Path(L"starts.count"), L"");
        ScanWithOneProbe(fake.c_str(), 1000);
    }
    ExpectEveryModuleDescribed(paths);
    EXPECT_EQ(Result().probesStarted, 1u);
    EXPECT_TRUE(ChildProcesses(AVPM_FAKE_PROBE_EXE).empty()) << "a probe outlived InitPlugins";
}

}  // namespace

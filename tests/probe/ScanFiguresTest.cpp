// What a host reads of an isolated scan while it runs: how many probes work
// at once when the host leaves the number to the manager (one per logical
// processor, at most 8), and how long the scan has run (GetScanResult from
// the progress function).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ProbeModules.h"
#include "ProbeTestSupport.h"
#include "ThirdHost.h"

using namespace probe_tests;

namespace {

class ScanFigures : public ThirdHost {};

// More hanging modules than the most probes the default gives: each holds
// its probe to its timeout, and a module held beyond what a new probe costs
// warrants another, so the default number of probes all work at once, and
// never more. (On a machine with fewer than 8 logical processors the cap
// itself cannot show; the count per processor still does.)
TEST_F(ScanFigures, TheDefaultRunsOneProbePerLogicalProcessorAndAtMostEight) {
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const LONG expected = std::min<LONG>(static_cast<LONG>(system.dwNumberOfProcessors), 8);
    const int modules = 10;
    for (int i = 0; i < modules; ++i) {
        tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"AVPlugin_H" + std::to_wstring(i) + L".dll");
    }
    ProgressLog progress;
    ThirdOptions options;
    // Long beside the default probes' starts, made one after another as the
    // hanging modules warrant them: all 8 within 0.5 s on a quiet machine,
    // and not within 1.5 s at a load average of 36 (7 at once), where a
    // probe's start took up to about 200 ms.
    options.timeoutMs = 8000;
    Make(options, &progress);  // probes 0: the default
    Run();
    LONG most = 0;
    for (const Told& told : progress.calls) most = std::max(most, told.running);
    EXPECT_EQ(most, expected) << "probes at once, with " << system.dwNumberOfProcessors << " logical processors";
    AVScanResult result = Result();
    EXPECT_EQ(result.hung, modules);
    EXPECT_GE(result.probesStarted, static_cast<DWORD>(modules)) << "one probe ended with each module";
    EXPECT_TRUE(ChildProcesses(L"avplugin-scan.exe").empty()) << "a probe outlived InitPlugins";
}

// GetScanResult during the scan gives the time since the scan began: never
// less than the host's own time since it was told the scan began, never more
// than its time since it called InitPlugins.
TEST_F(ScanFigures, TheElapsedTimeDuringAScanIsTheTimeSinceItBegan) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"AVPlugin_B.dll");
    ProgressLog progress;
    ULONGLONG called = 0;
    ULONGLONG begun = 0;
    int checked = 0;
    ULONGLONG longestChecked = 0;
    std::vector<std::string> faults;
    IAVPluginManager3* target = nullptr;
    progress.decide = [&](const AVScanProgress& p) -> DWORD {
        if (p.event == AVSCANEV_BEGIN) {
            begun = GetTickCount64();
            return AVSCANCB_CONTINUE;
        }
        if (p.event == AVSCANEV_END) return AVSCANCB_CONTINUE;
        ULONGLONG before = GetTickCount64();
        AVScanResult result = {};
        result.cbSize = sizeof result;
        HRESULT hr = target->GetScanResult(&result);
        ULONGLONG after = GetTickCount64();
        if (hr != S_OK || result.elapsedMs < before - begun || result.elapsedMs > after - called) {
            faults.push_back("event " + std::to_string(p.event) + ": elapsed " + std::to_string(result.elapsedMs) +
                             " ms, host saw " + std::to_string(before - begun) + " to " +
                             std::to_string(after - called) + " ms");
        }
        ++checked;
        longestChecked = std::max(longestChecked, before - begun);
        return AVSCANCB_CONTINUE;
    };
    ThirdOptions options;
    options.timeoutMs = 500;
    Make(options, &progress);
    target = third;
    called = GetTickCount64();
    Run();
    EXPECT_TRUE(faults.empty()) << faults.size() << " wrong, the first: " << (faults.empty() ? "" : faults.front());
    EXPECT_GE(checked, 4);
    EXPECT_GE(longestChecked, 400u) << "the scan was to run to the hanging module's timeout";
    EXPECT_EQ(Result().hung, 1);
}

}  // namespace

// How many probes an isolated scan starts: the first at once, another only
// while the modules waiting are worth its start, never more than `probes`.
// A few modules are described by one probe sooner than a second could
// start; two hundred pay for more.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ProbeModules.h"
#include "ProbeTestSupport.h"
#include "ThirdHost.h"

using namespace probe_tests;
using cache_tests::Status;

namespace {

struct CountCase {
    const char* what;
    int modules;
    DWORD probes;       // 0: the manager decides
    DWORD least;        // probesStarted, at least (never above the cap)
    DWORD most;         // and at most; 0: the cap
};
// Good modules start no probe again, so every start counted is a probe made.
const CountCase kCountCases[] = {
    {"ThreeModulesOneProbe", 3, 0, 1, 1},
    {"ThreeModulesOneProbeWhateverTheCap", 3, 32, 1, 1},
    {"TwoHundredModulesMoreThanOne", 200, 0, 2, 0},
    {"TwoHundredModulesUpToTheCap", 200, 3, 2, 0},
};

class ProbeCount : public ThirdHost, public testing::WithParamInterface<CountCase> {};

TEST_P(ProbeCount, StartsProbesAsTheWaitingModulesPayForThem) {
    const CountCase& c = GetParam();
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    // The manager's own cap: one probe per logical processor, at most 8.
    const DWORD cap = c.probes != 0 ? c.probes : std::min<DWORD>(system.dwNumberOfProcessors, 8);
    for (int i = 0; i < c.modules; ++i) {
        // Ten to a folder, as a host's subfolders hold them.
        std::wstring folder = L"set" + std::to_wstring(i / 10);
        if (i % 10 == 0) tree.MakeDir(folder);
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, folder + L"\\AVPlugin_M" + std::to_wstring(i) + L".dll");
    }
    ThirdOptions options;
    options.probes = c.probes;
    Make(options, nullptr);
    Run();
    AVScanResult result = Result();
    EXPECT_EQ(result.flags & AVSCANR_PROBE_UNAVAILABLE, 0u) << std::hex << result.probeDetail;
    EXPECT_EQ(result.deferred, c.modules) << "every module described in a probe";
    EXPECT_GE(result.probesStarted, std::min(c.least, cap));
    EXPECT_LE(result.probesStarted, c.most != 0 ? c.most : cap);
    std::vector<Status> statuses = Statuses();
    ASSERT_EQ(statuses.size(), static_cast<size_t>(c.modules));
    for (const Status& status : statuses) {
        EXPECT_EQ(status.flags, static_cast<DWORD>(AVMODULEF_PROBED));
    }
    EXPECT_TRUE(ChildProcesses(L"avplugin-scan.exe").empty()) << "a probe outlived InitPlugins";
}

INSTANTIATE_TEST_SUITE_P(Scan, ProbeCount, testing::ValuesIn(kCountCases), testing_support::CaseName);

}  // namespace

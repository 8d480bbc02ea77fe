// The heartbeat of an isolated scan, as the host's own clock sees it: while
// a module hangs in its probe the host is told (AVSCANEV_WAITING) at least
// every 100 ms, so a progress display moves and a skip is taken in time,
// whatever the module's timeout.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "ProbeModules.h"
#include "ThirdHost.h"

using namespace probe_tests;

namespace {

// Long beside the tick, so that a wait that runs to the module's deadline
// instead of the tick shows as one gap of about this long.
constexpr DWORD kHangTimeoutMs = 1500;
// The promise, from IAVPluginManager3.h, checked as it stands: with the
// scan's 50 ms tick the longest gap measured was 50.8 to 56.2 ms over 20 runs
// on each architecture, at a load average of 48 to 55 on 15 cores (so about
// 44 ms of margin for a loaded machine), while a tick of 200 ms gives 200 ms.
constexpr double kPromisedGapMs = 100.0;

class Heartbeat : public ThirdHost {};

// A good module first, on the one probe, so the hanging module's request
// goes to a probe that has greeted: from its start to its timeout nothing
// but the scan's own tick ends a wait.
TEST_F(Heartbeat, NoTwoProgressCallsAreFartherApartThanPromisedWhileAModuleHangs) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    std::wstring hang = tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"AVPlugin_B.dll");
    const LONG hangIndex = 1;
    ProgressLog progress;
    ThirdOptions options;
    options.timeoutMs = kHangTimeoutMs;
    options.probes = 1;
    Make(options, &progress);
    Run();
    std::vector<cache_tests::Status> statuses = Statuses();
    ASSERT_EQ(statuses.size(), static_cast<size_t>(hangIndex + 1));
    ASSERT_EQ(statuses[hangIndex].state, AVMODULE_HUNG) << "the module was to hang to its timeout";

    // Every call from the module's start to its end, the waits among them.
    std::vector<Told> span = progress.OfModule(hangIndex);
    ASSERT_GE(span.size(), 2u);
    EXPECT_EQ(span.front().event, AVSCANEV_MODULE_START);
    EXPECT_EQ(span.back().event, AVSCANEV_MODULE_DONE);
    double longest = 0;
    std::ostringstream gaps;
    int waiting = 0;
    for (size_t i = 1; i < span.size(); ++i) {
        double gap = span[i].atMs - span[i - 1].atMs;
        longest = gap > longest ? gap : longest;
        gaps << static_cast<int>(gap) << " ";
        waiting += span[i].event == AVSCANEV_WAITING ? 1 : 0;
    }
    EXPECT_LE(longest, kPromisedGapMs) << "gaps between progress calls, ms: " << gaps.str();
    // The module was waited for to its timeout, and the host heard of it all along.
    EXPECT_GE(waiting, static_cast<int>(kHangTimeoutMs / kPromisedGapMs)) << gaps.str();
    for (const Told& told : span) {
        if (told.event == AVSCANEV_WAITING) {
            EXPECT_EQ(told.path, hang);
            EXPECT_EQ(told.timeoutMs, kHangTimeoutMs);
        }
    }
}

}  // namespace

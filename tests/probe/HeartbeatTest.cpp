// The heartbeat of an isolated scan, as the host's own clock sees it: while
// a module hangs in its probe the host is told (AVSCANEV_WAITING) at least
// every 100 ms, so a progress display moves and a skip is taken in time,
// whatever the module's timeout.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "Lateness.h"
#include "ProbeModules.h"
#include "ThirdHost.h"

using namespace probe_tests;

namespace {

// Long beside the tick, so that a wait that runs to the module's deadline
// instead of the tick shows as one gap of about this long.
constexpr DWORD kHangTimeoutMs = 1500;
// The promise, from IAVPluginManager3.h. What the scan owes is checked, not
// what the machine adds: on 15 cores at a load average near 60 a thread of
// this process woke up to 57 ms late from a wait, and a process was starved
// for longer still, so a gap is allowed the promise plus the worst lateness
// a thread of this process saw meanwhile from a 10 ms sleep. Without load
// that lateness is a few milliseconds, and a tick of 200 ms or a wait to the
// module's deadline (1500 ms) fails at once.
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
    Lateness lateness;
    Run();
    const double late = lateness.Stop();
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
    EXPECT_LE(longest, kPromisedGapMs + late)
        << "gaps between progress calls, ms: " << gaps.str() << "; a thread woke up to " << late << " ms late";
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

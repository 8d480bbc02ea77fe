// The longest silence of the progress function over a whole scan of many
// modules with the cache, cold and warm, as the host's own clock sees it:
// from InitPlugins to AVSCANEV_BEGIN, between any two calls, and from the
// last module to AVSCANEV_END. The cache is read and written, modules are
// probed, registered and loaded into this process in that time, and none of
// it may keep the host from drawing for longer than the 100 ms promised.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "HostSide/HostPaths.h"
#include "Lateness.h"
#include "ThirdHost.h"

using namespace probe_tests;

namespace {

// Enough modules that the cache is written several times as the scan goes
// (every 64 modules or 250 ms) and is a file of some size at the end.
constexpr int kModules = 300;
// The promise, from IAVPluginManager3.h; what the machine adds is measured
// meanwhile (Lateness.h) and allowed on top: a thread's lateness, and twice
// the price of the longest call the scan cannot split (a module's load here,
// a probe's start), for the two such calls one gap can hold (a cache write's
// file replace on the wait's tick, then the load of the module whose turn it
// is). Measured on 15 cores: without
// load the longest gap is 13 to 27 ms (a probe's start, a module's load
// here) with a lateness under 7 ms; at a load average of 36 to 47 (40 busy
// processes and a disk writer beside the test), 99 ms with a lateness of
// 58 ms, 83 with 39, 77 with 35, each within the promise plus its lateness.
// With 14 of these scans side by side (x64, one Wine server for all), single
// loads took 132 to 521 ms while a sleeping thread woke at most 2.4 ms late;
// the load the test times itself took as long, and the longest cold gaps,
// a tick's write and a load, 179 to 256 ms against loads of 115 to 149 ms;
// with 14 started at once, a probe's start 187 to 212 ms against loads of
// 22 to 27 ms.
// A 150 ms pause in the cache's write shows as a gap of 154 ms at once.
constexpr double kPromisedGapMs = 100.0;

struct Case {
    const char* name;
    DWORD flags;
};

class ProgressGaps : public ThirdHost, public testing::WithParamInterface<Case> {
protected:
    void LayTree() {
        for (int f = 0; f < 4; ++f) tree.MakeDir(L"set" + std::to_wstring(f));
        // Not a candidate: the module the test loads itself to time a load.
        loadWatch = cache_tests::LayPlugin(tree, L"LoadWatch.dll", testing_support::ModuleWith(1, 999u));
        for (int i = 0; i < kModules; ++i) {
            // A few folders, as a real plugin root has: each one entered and left.
            std::wstring folder = L"set" + std::to_wstring(i % 4) + L"\\";
            cache_tests::LayPlugin(tree, folder + L"AVPlugin_M" + std::to_wstring(i) + L".dll",
                                   testing_support::ModuleWith(1, 1000u + static_cast<unsigned>(i)));
        }
    }

    // One scan with the case's flags over the tree; the longest gap the host
    // saw, and the calls around it in words for a failure.
    double LongestGap(std::string* where, double* late, double* load) {
        ProgressLog progress;
        ThirdOptions options;
        options.flags = GetParam().flags;
        Make(options, &progress);
        Lateness lateness;
        CallCost callCost(loadWatch, hostside::ProgramFolder() + L"avplugin-scan.exe");
        const double called = HostMs();
        Run();
        const double returned = HostMs();
        *late = lateness.Stop();
        *load = callCost.Stop();
        EXPECT_FALSE(progress.calls.empty());
        if (progress.calls.empty()) return 0;
        EXPECT_EQ(progress.calls.front().event, AVSCANEV_BEGIN);
        EXPECT_EQ(progress.calls.back().event, AVSCANEV_END);
        double longest = progress.calls.front().atMs - called;
        std::ostringstream text;
        text << "InitPlugins to BEGIN " << static_cast<int>(longest) << " ms";
        size_t at = 0;
        for (size_t i = 1; i < progress.calls.size(); ++i) {
            double gap = progress.calls[i].atMs - progress.calls[i - 1].atMs;
            if (gap > longest) {
                longest = gap;
                at = i;
            }
        }
        if (at != 0) {
            text.str("");
            const Told& before = progress.calls[at - 1];
            const Told& after = progress.calls[at];
            text << static_cast<int>(longest) << " ms from event " << before.event << " of module " << before.index
                 << " to event " << after.event << " of module " << after.index << " (call " << at << " of "
                 << progress.calls.size() << ")";
        }
        text << "; the scan took " << static_cast<int>(returned - called) << " ms";
        *where = text.str();
        return longest;
    }

    std::wstring loadWatch;
};

TEST_P(ProgressGaps, NoTwoProgressCallsAreFartherApartThanPromisedColdOrWarm) {
    LayTree();
    for (const char* start : {"cold", "warm"}) {
        std::string where;
        double late = 0;
        double load = 0;
        double longest = LongestGap(&where, &late, &load);
        EXPECT_LE(longest, kPromisedGapMs + late + 2 * load)
            << start << " start: longest gap " << where << "; a thread woke up to " << late
            << " ms late, and a load or a program's start took up to " << load << " ms";
        std::printf("%s start: longest gap %s; lateness %.1f ms, a load or start %.1f ms\n", start, where.c_str(), late, load);
        std::vector<cache_tests::Status> statuses = Statuses();
        ASSERT_EQ(statuses.size(), static_cast<size_t>(kModules)) << start;
    }
    EXPECT_TRUE(cache_tests::CacheFileValid(cacheFile));
}

const Case kCases[] = {
    {"IsolatedLoadOnUse", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE},
    {"IsolatedLoadedHere", AVSCAN_ISOLATE | AVSCAN_CACHE},
    {"LoadOnUse", AVSCAN_CACHE | AVSCAN_LOAD_ON_USE},
    {"LoadedHere", AVSCAN_CACHE},
};

INSTANTIATE_TEST_SUITE_P(Scan, ProgressGaps, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace

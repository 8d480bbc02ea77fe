// What a display reads of each module as the scan goes: its place in this
// scan (position, 0 to total - 1, each told once), the size of what the
// manager fills (cbSize), and, with AVSCANEV_MODULE_DONE, the module's own
// time from its start to its verdict, not its wait behind a hung module
// before it to be registered.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "ProbeModules.h"
#include "ThirdHost.h"

using namespace probe_tests;

namespace {

#if defined(_WIN64)
static_assert(sizeof(AVScanProgress) == 64, "AVScanProgress is 64 bytes on x64");
#else
static_assert(sizeof(AVScanProgress) == 48, "AVScanProgress is 48 bytes on x86");
#endif

// One call as a display reads it.
struct Shown {
    DWORD cbSize;
    DWORD event;
    LONG index;
    LONG position;
    LONG total;
    DWORD elapsedMs;
    std::wstring path;
};

struct Display {
    std::vector<Shown> calls;

    static DWORD STDMETHODCALLTYPE Call(void* context, const AVScanProgress* progress) {
        static_cast<Display*>(context)->calls.push_back({progress->cbSize, progress->event, progress->index,
                                                          progress->position, progress->total, progress->elapsedMs,
                                                          progress->path != nullptr ? progress->path : L""});
        return AVSCANCB_CONTINUE;
    }
    std::vector<Shown> Of(DWORD event) const {
        std::vector<Shown> found;
        for (const Shown& shown : calls) {
            if (shown.event == event) found.push_back(shown);
        }
        return found;
    }
};

// The hung module holds its probe this long; the modules behind it take a
// few milliseconds each in a probe of their own (a probe's start, about
// 60 ms under Wine, a few hundred under load, is in the first ones' time).
// Their own time is held to half the timeout: a time that counts the wait
// behind the hung module is at least the timeout.
constexpr DWORD kHangTimeoutMs = 2000;
constexpr DWORD kOwnTimeBoundMs = kHangTimeoutMs / 2;
constexpr int kBehind = 11;

class ProgressPlace : public ThirdHost, public testing::WithParamInterface<DWORD> {
protected:
    // A scan with flags and display as its progress function.
    void MakeWith(DWORD flags, DWORD probes, Display* display) {
        ProgressLog unused;
        ThirdOptions options;
        options.flags = flags;
        options.timeoutMs = kHangTimeoutMs;
        options.probes = probes;
        Make(options, &unused);
        AVScanOptions set = {};
        set.cbSize = sizeof set;
        set.flags = flags;
        set.cacheFile = (flags & AVSCAN_CACHE) != 0 ? cacheFile.c_str() : nullptr;
        set.probeTimeoutMs = kHangTimeoutMs;
        set.probes = probes;
        set.progress = &Display::Call;
        set.progressContext = display;
        ASSERT_EQ(third->SetScanOptions(&set), S_OK);
    }
};

// A hung module first, then eleven quick ones, with three probes: the quick
// ones are probed while the first hangs, and wait for it to be registered.
TEST_P(ProgressPlace, ModulesBehindAHungOneTellTheirOwnTimeAndEachPlaceOnce) {
    std::wstring hung = tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"AVPlugin_A00.dll");
    for (int i = 1; i <= kBehind; ++i) {
        wchar_t name[32];
        swprintf(name, 32, L"AVPlugin_B%02d.dll", i);
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, name);
    }
    Display display;
    MakeWith(GetParam(), 3, &display);
    Run();
    std::vector<cache_tests::Status> statuses = Statuses();
    ASSERT_EQ(statuses.size(), static_cast<size_t>(kBehind + 1));
    ASSERT_EQ(statuses[0].state, AVMODULE_HUNG) << "the first module was to hang to its timeout";

    const LONG total = kBehind + 1;
    for (const Shown& shown : display.calls) {
        EXPECT_EQ(shown.cbSize, sizeof(AVScanProgress)) << "event " << shown.event;
        EXPECT_EQ(shown.total, total);
        if (shown.event == AVSCANEV_BEGIN || shown.event == AVSCANEV_END) {
            EXPECT_EQ(shown.position, -1);
        }
    }
    for (DWORD event : {AVSCANEV_MODULE_START, AVSCANEV_MODULE_DONE}) {
        std::map<LONG, int> seen;
        for (const Shown& shown : display.Of(event)) {
            ++seen[shown.position];
            // A first scan: the module list is this scan's, so the place is the status index.
            EXPECT_EQ(shown.position, shown.index) << "event " << event;
            ASSERT_GE(shown.index, 0);
            ASSERT_LT(shown.index, total);
            EXPECT_EQ(shown.path, statuses[static_cast<size_t>(shown.index)].path);
        }
        ASSERT_EQ(seen.size(), static_cast<size_t>(total)) << "event " << event;
        for (const auto& place : seen) {
            EXPECT_EQ(place.second, 1) << "position " << place.first << ", event " << event;
        }
        EXPECT_EQ(seen.begin()->first, 0);
        EXPECT_EQ(seen.rbegin()->first, total - 1);
    }
    for (const Shown& shown : display.Of(AVSCANEV_WAITING)) {
        EXPECT_GE(shown.position, 0);
        EXPECT_LT(shown.position, total);
    }

    std::vector<Shown> done = display.Of(AVSCANEV_MODULE_DONE);
    ASSERT_EQ(done.front().path, hung);
    EXPECT_GE(done.front().elapsedMs, kHangTimeoutMs - 50) << "the hung module's own time is its wait to the timeout";
    for (size_t i = 1; i < done.size(); ++i) {
        EXPECT_LT(done[i].elapsedMs, kOwnTimeBoundMs)
            << "position " << done[i].position << " told its wait behind the hung module as its own time";
    }
}

INSTANTIATE_TEST_SUITE_P(Isolated, ProgressPlace, testing::Values(AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE, AVSCAN_ISOLATE),
                         [](const testing::TestParamInfo<DWORD>& param) {
                             return std::string((param.param & AVSCAN_LOAD_ON_USE) != 0 ? "LoadOnUse" : "LoadedHere");
                         });

// A rescan that finds one new module among known ones handles that one
// alone: its place is 0 of 1, whatever its index in the whole list.
TEST_F(ProgressPlace, ARescanTellsTheNewModuleAsTheFirstOfItsOwnTotal) {
    for (const wchar_t* name : {L"AVPlugin_A.dll", L"AVPlugin_B.dll", L"AVPlugin_C.dll"}) {
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, name);
    }
    Display display;
    MakeWith(AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, 2, &display);
    Run();
    ASSERT_EQ(Statuses().size(), 3u);
    std::wstring added = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_D.dll");
    display.calls.clear();
    ASSERT_EQ(third->Rescan(), S_OK);
    ASSERT_EQ(Statuses().size(), 4u);
    for (DWORD event : {AVSCANEV_MODULE_START, AVSCANEV_MODULE_DONE}) {
        std::vector<Shown> told = display.Of(event);
        ASSERT_EQ(told.size(), 1u) << "event " << event;
        EXPECT_EQ(told[0].path, added);
        EXPECT_EQ(told[0].position, 0);
        EXPECT_EQ(told[0].total, 1);
        EXPECT_EQ(told[0].index, 3);
        EXPECT_EQ(told[0].cbSize, sizeof(AVScanProgress));
    }
}

}  // namespace

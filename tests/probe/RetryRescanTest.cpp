// RetryModule then Rescan through the built DLL: a module refused, crashed
// on or found hung is described again by the rescan, with the cache and
// without, and its new status replaces the old one at its index. Fixed in
// between (its file replaced by a good module's), it registers and its
// plugins are created; not fixed, it is probed or loaded again and gets the
// same verdict anew. A module loaded here that described nothing valid
// stays loaded: a rescan leaves it.
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "CaseName.h"
#include "ProbeModules.h"
#include "RetryHost.h"
#include "TestModules.h"

using namespace cache_tests;

namespace {

struct Case {
    const char* what;
    DWORD flags;
    const wchar_t* bad;  // the module's file as first scanned
    DWORD state;         // what the first scan makes of it
};

const DWORD kIsolated = AVSCAN_ISOLATE;
const DWORD kIsolatedCached = AVSCAN_ISOLATE | AVSCAN_CACHE;
const DWORD kIsolatedOnUse = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;

const Case kCases[] = {
    {"RefusedInTheHostDefault", 0, AVPM_DLLMAIN_FAILS_PLUGIN_DLL, AVMODULE_REFUSED},
    {"RefusedInTheHostCached", AVSCAN_CACHE, AVPM_DLLMAIN_FAILS_PLUGIN_DLL, AVMODULE_REFUSED},
    {"RefusedInTheHostCachedOnUse", AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, AVPM_DLLMAIN_FAILS_PLUGIN_DLL, AVMODULE_REFUSED},
    {"RefusedInTheProbe", kIsolated, AVPM_DLLMAIN_FAILS_PLUGIN_DLL, AVMODULE_REFUSED},
    {"RefusedInTheProbeCached", kIsolatedOnUse, AVPM_DLLMAIN_FAILS_PLUGIN_DLL, AVMODULE_REFUSED},
    {"Crashed", kIsolated, AVPM_HOSTILE_COUNT_AV_DLL, AVMODULE_CRASHED},
    {"CrashedCached", kIsolatedCached, AVPM_HOSTILE_COUNT_AV_DLL, AVMODULE_CRASHED},
    {"CrashedCachedOnUse", kIsolatedOnUse, AVPM_HOSTILE_COUNT_AV_DLL, AVMODULE_CRASHED},
    {"Hung", kIsolated, AVPM_HOSTILE_INFO_HANG_DLL, AVMODULE_HUNG},
    {"HungCachedOnUse", kIsolatedOnUse, AVPM_HOSTILE_INFO_HANG_DLL, AVMODULE_HUNG},
};

struct Retry {
    std::string what;
    Case module;
    bool fixed;
};
void PrintTo(const Retry& retry, std::ostream* out) { *out << retry.what; }

std::vector<Retry> Retries() {
    std::vector<Retry> retries;
    for (const Case& c : kCases) {
        retries.push_back({std::string(c.what) + "Fixed", c, true});
        retries.push_back({std::string(c.what) + "NotFixed", c, false});
    }
    return retries;
}

// A module registered now: deferred only from the probe's answer or the cache's entry.
DWORD Registered(DWORD flags, bool fromTheCache) {
    const bool answered = (flags & AVSCAN_ISOLATE) != 0 || fromTheCache;
    return answered && (flags & AVSCAN_LOAD_ON_USE) != 0 ? AVMODULE_DEFERRED : AVMODULE_LOADED;
}

class RetryRescan : public probe_tests::RetryHost, public testing::WithParamInterface<Retry> {};

TEST_P(RetryRescan, TheModuleIsDescribedAgainAtItsIndex) {
    const Case& test = GetParam().module;
    const bool fixed = GetParam().fixed;
    const bool isolated = (test.flags & AVSCAN_ISOLATE) != 0;
    const bool cached = (test.flags & AVSCAN_CACHE) != 0;
    // The module at 0, and another refused one after it that nobody retries.
    const std::wstring a = tree.CopyModule(test.bad, L"AVPlugin_A.dll");
    const std::wstring b = tree.CopyModule(AVPM_DLLMAIN_FAILS_PLUGIN_DLL, L"AVPlugin_B.dll");
    if (cached) {
        // A first start, so that the verdict on A is the one remembered.
        Start(test.flags);
        ASSERT_EQ(StatusAt(0).state, test.state);
    }
    Start(test.flags);
    const Status before = StatusAt(0);
    ASSERT_EQ(before.state, test.state) << "the first scan did not find what the test needs";
    ASSERT_EQ(before.path, a);
    EXPECT_EQ((before.flags & AVMODULEF_REMEMBERED) != 0, cached);
    const Status other = StatusAt(1);
    ASSERT_EQ(other.state, static_cast<DWORD>(AVMODULE_REFUSED));
    ASSERT_EQ(third->GetPluginCount(), 0);

    // A rescan alone leaves it as it is.
    host.ClearLines();
    ASSERT_EQ(third->Rescan(), S_OK);
    EXPECT_EQ(Result().modules, 0);
    EXPECT_EQ(Described(a), 0);

    if (fixed) {
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    }
    EXPECT_EQ(third->RetryModule(0), S_OK);
    EXPECT_EQ(third->RetryModule(0), S_FALSE) << "marked already";
    host.ClearLines();
    ASSERT_EQ(third->Rescan(), S_OK);

    ASSERT_EQ(third->GetModuleCount(), 2) << "the module described again was appended, not put at its index";
    const Status after = StatusAt(0);
    EXPECT_EQ(after.path, a);
    EXPECT_EQ(after.flags & AVMODULEF_REMEMBERED, 0u) << "the rescan gave the verdict it remembered";
    EXPECT_GE(Described(a), 1) << "not loaded or probed again";
    EXPECT_EQ(Described(b), 0) << "the module nobody retried was described again";
    EXPECT_EQ(StatusAt(1).state, other.state);
    AVScanResult result = Result();
    EXPECT_NE(result.flags & AVSCANR_RESCAN, 0u);
    EXPECT_EQ(result.modules, 1) << "the module tried again is one of the rescan's";
    if (isolated) {
        EXPECT_GT(result.probesStarted, 0u);
    }
    if (fixed) {
        EXPECT_EQ(after.state, Registered(test.flags, false));
        EXPECT_EQ(after.plugins, 2);
        EXPECT_EQ(result.plugins, 2);
        EXPECT_EQ(result.loaded + result.deferred, 1);
        const std::vector<AVPluginDesc> now = Snapshot(scanned.Get());
        ASSERT_EQ(now.size(), 2u);
        for (const AVPluginDesc& desc : now) {
            IAVPlugin* plugin = nullptr;
            EXPECT_EQ(third->CreatePlugin(&desc.guid, 0, &plugin), S_OK);
            if (plugin != nullptr) {
                EXPECT_EQ(third->ReleasePlugin(plugin), S_OK);
            }
        }
    } else {
        EXPECT_EQ(after.state, test.state);
        EXPECT_EQ(result.refused + result.crashed + result.hung, 1);
        EXPECT_EQ(third->GetPluginCount(), 0);
    }
    EXPECT_EQ(third->RetryModule(1), S_OK) << "the other module is refused: it can be tried again";

    if (cached) {
        // The next start has what the rescan learned, remembered (B's entry forgotten just now).
        Start(test.flags);
        const Status next = StatusAt(0);
        EXPECT_EQ(next.state, fixed ? Registered(test.flags, true) : test.state);
        EXPECT_EQ(Described(a) > 0, fixed && (test.flags & AVSCAN_LOAD_ON_USE) == 0);
        if (!fixed) {
            EXPECT_NE(next.flags & AVMODULEF_REMEMBERED, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Retry, RetryRescan, testing::ValuesIn(Retries()), testing_support::CaseName);

// A rescan that skips the module it was to try again (the host's skip, or a
// cancel) leaves it marked: the rescan after tries it.
class RetrySkipped : public probe_tests::RetryHost {};

TEST_F(RetrySkipped, TheRescanAfterTriesItAgain) {
    for (DWORD flags : {0ul, static_cast<DWORD>(AVSCAN_CACHE), static_cast<DWORD>(AVSCAN_ISOLATE)}) {
        SCOPED_TRACE(flags);
        const std::wstring a = tree.CopyModule(AVPM_DLLMAIN_FAILS_PLUGIN_DLL, L"AVPlugin_A.dll");
        bool skip = false;
        probe_tests::RetryProgress progress;
        progress.decide = [&](const AVScanProgress& p) -> DWORD {
            return skip && p.event == AVSCANEV_MODULE_START ? AVSCANCB_SKIP : AVSCANCB_CONTINUE;
        };
        Start(flags, 3000, &progress);
        ASSERT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_REFUSED));
        EXPECT_EQ(third->RetryModule(0), S_OK);
        skip = true;
        ASSERT_EQ(third->Rescan(), S_OK);
        EXPECT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_SKIPPED));
        EXPECT_EQ(third->RetryModule(0), S_FALSE) << "still marked";
        skip = false;
        host.ClearLines();
        ASSERT_EQ(third->Rescan(), S_OK);
        EXPECT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_REFUSED)) << "the skipped retry was not tried again";
        EXPECT_GE(Described(a), 1);
        EXPECT_EQ(Result().modules, 1);
        Drop();
        DeleteFileW(CacheFile().c_str());
    }
}

// A module loaded here that describes no valid record is refused with the
// cache, and stays loaded until the manager goes: RetryModule forgets its
// entry, so the next start loads it again, but a rescan leaves it (loading
// it again here would give back the module this process holds). Without the
// cache it is a loaded module: nothing to try again.
class RetryLoadedHere : public probe_tests::RetryHost {};

TEST_F(RetryLoadedHere, ItsEntryIsForgottenAndARescanLeavesIt) {
    TcModuleConfig nothingValid = ModuleWith(1, 41);
    nothingValid.infoFailMask = 1;  // its one record fails
    const std::wstring a = LayPlugin(tree, L"AVPlugin_A.dll", nothingValid);
    Start(AVSCAN_CACHE);
    ASSERT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_REFUSED));
    EXPECT_EQ(third->RetryModule(0), S_OK) << "its remembered entry is forgotten";
    EXPECT_EQ(third->RetryModule(0), S_FALSE) << "nothing left to forget or mark";
    host.ClearLines();
    ASSERT_EQ(third->Rescan(), S_OK);
    EXPECT_EQ(Result().modules, 0);
    EXPECT_EQ(Described(a), 0) << "loaded again into the process that holds it";
    EXPECT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_REFUSED));

    Start(AVSCAN_CACHE);
    EXPECT_EQ(Described(a), 1) << "the next start did not load it again";

    Start(0);
    const Status loaded = StatusAt(0);
    ASSERT_EQ(loaded.state, static_cast<DWORD>(AVMODULE_LOADED));
    EXPECT_EQ(loaded.plugins, 0);
    EXPECT_EQ(third->RetryModule(0), S_FALSE);
}

}  // namespace

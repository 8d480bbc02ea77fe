// A skip the host asks to remember (AVSCANCB_SKIP_REMEMBER) through the
// built DLL: with the cache the module is skipped at every later start,
// unprobed and unloaded, until its file changes or RetryModule forgets it
// (and a rescan then describes it again); a plain AVSCANCB_SKIP is never
// remembered; without the cache it is a skip for that scan only.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "CaseName.h"
#include "ProbeModules.h"
#include "RetryHost.h"

using namespace cache_tests;
using probe_tests::RetryProgress;

namespace {

const DWORD kIsolatedOnUse = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
const DWORD kTimeoutMs = 3000;

// Answers answer while the probe waits for path (a tenth of a second in, so the probe really works on it).
RetryProgress SkipWhenWaitingFor(const std::wstring& path, DWORD answer) {
    RetryProgress progress;
    progress.decide = [path, answer](const AVScanProgress& p) -> DWORD {
        const bool waiting = p.event == AVSCANEV_WAITING && p.path != nullptr && path == p.path && p.elapsedMs >= 100;
        return waiting ? answer : AVSCANCB_CONTINUE;
    };
    return progress;
}

// Answers answer the first time the walk's module at path is taken up (a rescan after goes on).
RetryProgress SkipAtTheStartOf(const std::wstring& path, DWORD answer) {
    RetryProgress progress;
    progress.decide = [path, answer, told = false](const AVScanProgress& p) mutable -> DWORD {
        const bool starting = p.event == AVSCANEV_MODULE_START && p.path != nullptr && path == p.path;
        if (!starting || told) return AVSCANCB_CONTINUE;
        told = true;
        return answer;
    };
    return progress;
}

class RememberedSkip : public probe_tests::RetryHost {
protected:
    // The status index of path in the last scan, or -1.
    LONG IndexOf(const std::wstring& path) {
        std::vector<Status> statuses = Statuses(scanned.Get());
        for (size_t i = 0; i < statuses.size(); ++i) {
            if (statuses[i].path == path) return static_cast<LONG>(i);
        }
        return -1;
    }
    bool WaitedFor(const RetryProgress& progress, LONG index) {
        return std::find(progress.waitedFor.begin(), progress.waitedFor.end(), index) != progress.waitedFor.end();
    }
};

// A hung module the host skips while the probe waits on it: remembered, it
// costs nothing at the next start; its file changed, it is probed again; a
// plain skip of it is not remembered, so the start after probes it again.
TEST_F(RememberedSkip, AHungModuleSkippedIsNotProbedAgainUntilItsFileChanges) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    const std::wstring hung = tree.CopyModule(AVPM_HOSTILE_INFO_HANG_DLL, L"AVPlugin_H.dll");
    RetryProgress remember = SkipWhenWaitingFor(hung, AVSCANCB_SKIP_REMEMBER);
    Start(kIsolatedOnUse, kTimeoutMs, &remember);
    const LONG h = IndexOf(hung);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(WaitedFor(remember, h)) << "the probe never waited on the hung module";
    Status skipped = StatusAt(h);
    EXPECT_EQ(skipped.state, static_cast<DWORD>(AVMODULE_SKIPPED));
    EXPECT_EQ(skipped.flags, static_cast<DWORD>(AVMODULEF_HOST_SKIPPED));
    EXPECT_EQ(Result().skipped, 1);

    // The next start: skipped again from the cache, nothing probed, no timeout waited for.
    Start(kIsolatedOnUse, kTimeoutMs);
    Status remembered = StatusAt(h);
    EXPECT_EQ(remembered.state, static_cast<DWORD>(AVMODULE_SKIPPED));
    EXPECT_EQ(remembered.flags, static_cast<DWORD>(AVMODULEF_HOST_SKIPPED | AVMODULEF_REMEMBERED));
    EXPECT_FALSE(remembered.reason.empty());
    EXPECT_TRUE(FAILED(remembered.detail));
    AVScanResult warm = Result();
    EXPECT_EQ(warm.probesStarted, 0u);
    EXPECT_EQ(warm.skipped, 1);
    // The hang would cost the timeout (3 s); this warm start of two modules took 1 ms (load average 1).
    EXPECT_LT(warm.elapsedMs, kTimeoutMs);
    EXPECT_EQ(Described(hung), 0);
    EXPECT_EQ(LinesAbout(L"TryLoadPluginDll,remembered as skipped by the host", hung), 1);

    // Its file changed: probed again, and this time skipped plainly.
    Touch(hung, 10);
    RetryProgress plain = SkipWhenWaitingFor(hung, AVSCANCB_SKIP);
    Start(kIsolatedOnUse, kTimeoutMs, &plain);
    EXPECT_TRUE(WaitedFor(plain, h)) << "a changed file was not probed again";
    EXPECT_GT(Result().probesStarted, 0u);
    EXPECT_EQ(StatusAt(h).state, static_cast<DWORD>(AVMODULE_SKIPPED));
    EXPECT_EQ(StatusAt(h).flags, 0u);

    // A plain skip is not remembered: the next start probes it again.
    RetryProgress again = SkipWhenWaitingFor(hung, AVSCANCB_SKIP);
    Start(kIsolatedOnUse, kTimeoutMs, &again);
    EXPECT_TRUE(WaitedFor(again, h)) << "a plain skip was remembered";
    EXPECT_GT(Result().probesStarted, 0u);
    EXPECT_EQ(StatusAt(h).flags & AVMODULEF_REMEMBERED, 0u);
}

// RetryModule forgets a remembered skip and the rescan probes the module
// again (it hangs again: no one skips it now), its status at its index.
TEST_F(RememberedSkip, RetryModuleThenRescanProbesARememberedSkipAgain) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    const std::wstring hung = tree.CopyModule(AVPM_HOSTILE_INFO_HANG_DLL, L"AVPlugin_H.dll");
    RetryProgress remember = SkipWhenWaitingFor(hung, AVSCANCB_SKIP_REMEMBER);
    Start(kIsolatedOnUse, kTimeoutMs, &remember);
    Start(kIsolatedOnUse, kTimeoutMs);
    const LONG h = IndexOf(hung);
    ASSERT_GE(h, 0);
    ASSERT_EQ(StatusAt(h).flags, static_cast<DWORD>(AVMODULEF_HOST_SKIPPED | AVMODULEF_REMEMBERED));
    const LONG modules = third->GetModuleCount();

    EXPECT_EQ(third->RetryModule(h), S_OK);
    EXPECT_EQ(third->RetryModule(h), S_FALSE) << "forgotten and marked already";
    const std::vector<std::wstring> cached = CachedPaths(CacheFile());
    EXPECT_EQ(std::count(cached.begin(), cached.end(), hung), 0) << "its entry stayed in the file";
    host.ClearLines();
    ASSERT_EQ(third->Rescan(), S_OK);
    EXPECT_EQ(third->GetModuleCount(), modules);
    Status probed = StatusAt(h);
    EXPECT_EQ(probed.path, hung);
    EXPECT_EQ(probed.state, static_cast<DWORD>(AVMODULE_HUNG));
    EXPECT_EQ(probed.flags, static_cast<DWORD>(AVMODULEF_PROBED));
    AVScanResult result = Result();
    EXPECT_GT(result.probesStarted, 0u);
    EXPECT_EQ(result.modules, 1);
    EXPECT_EQ(result.hung, 1);
    EXPECT_EQ(Described(hung), 1);
}

// A module the walk takes up, registered and remembered, then skipped at its
// start with the cache and no probe: not loaded at the next start either;
// RetryModule and a rescan load it.
struct WalkMode {
    const char* what;
    DWORD flags;
};
void PrintTo(const WalkMode& mode, std::ostream* out) { *out << mode.what; }
class RememberedSkipAtStart : public RememberedSkip, public testing::WithParamInterface<WalkMode> {};

TEST_P(RememberedSkipAtStart, IsNotLoadedUntilRetried) {
    const DWORD flags = GetParam().flags;
    const std::wstring a = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    // First registered and remembered so: the skip replaces a current entry.
    Start(flags, kTimeoutMs);
    ASSERT_EQ(StatusAt(0).plugins, 2);
    RetryProgress remember = SkipAtTheStartOf(a, AVSCANCB_SKIP_REMEMBER);
    Start(flags, kTimeoutMs, &remember);
    EXPECT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_SKIPPED));
    EXPECT_EQ(StatusAt(0).flags, static_cast<DWORD>(AVMODULEF_HOST_SKIPPED));
    EXPECT_EQ(Described(a), 0);
    EXPECT_EQ(third->GetPluginCount(), 0);

    Start(flags, kTimeoutMs);
    EXPECT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_SKIPPED));
    EXPECT_EQ(StatusAt(0).flags, static_cast<DWORD>(AVMODULEF_HOST_SKIPPED | AVMODULEF_REMEMBERED));
    EXPECT_EQ(Described(a), 0) << "a remembered skip was loaded";
    EXPECT_EQ(third->GetPluginCount(), 0);

    EXPECT_EQ(third->RetryModule(0), S_OK);
    host.ClearLines();
    ASSERT_EQ(third->Rescan(), S_OK);
    EXPECT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_LOADED));
    EXPECT_EQ(StatusAt(0).plugins, 2);
    EXPECT_EQ(Described(a), 1);
    EXPECT_EQ(third->GetPluginCount(), 2);

    Start(flags, kTimeoutMs);
    EXPECT_NE(StatusAt(0).state, static_cast<DWORD>(AVMODULE_SKIPPED)) << "the retried module's skip came back";
    EXPECT_EQ(third->GetPluginCount(), 2);
}

const WalkMode kWalkModes[] = {
    {"Cache", AVSCAN_CACHE},
    {"CacheLoadOnUse", AVSCAN_CACHE | AVSCAN_LOAD_ON_USE},
};
INSTANTIATE_TEST_SUITE_P(Cache, RememberedSkipAtStart, testing::ValuesIn(kWalkModes),
                         testing_support::CaseName);

// Without the cache a skip the host asks to remember lasts this scan: a
// rescan leaves it skipped, RetryModule marks it for the rescan after, and
// a new manager loads it.
TEST_F(RememberedSkip, WithoutTheCacheItIsASkipForThisScan) {
    for (DWORD flags : {0ul, static_cast<DWORD>(AVSCAN_ISOLATE)}) {
        SCOPED_TRACE(flags);
        const std::wstring a = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
        RetryProgress remember = SkipAtTheStartOf(a, AVSCANCB_SKIP_REMEMBER);
        Start(flags, kTimeoutMs, &remember);
        EXPECT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_SKIPPED));
        EXPECT_EQ(StatusAt(0).flags, static_cast<DWORD>(AVMODULEF_HOST_SKIPPED));
        ASSERT_EQ(third->Rescan(), S_OK);
        EXPECT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_SKIPPED)) << "a rescan retried it unasked";
        EXPECT_EQ(third->RetryModule(0), S_OK);
        EXPECT_EQ(third->RetryModule(0), S_FALSE);
        ASSERT_EQ(third->Rescan(), S_OK);
        EXPECT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_LOADED));
        EXPECT_EQ(third->GetPluginCount(), 2);

        Start(flags, kTimeoutMs);
        EXPECT_EQ(StatusAt(0).state, static_cast<DWORD>(AVMODULE_LOADED)) << "remembered without the cache";
        Drop();
    }
}

}  // namespace

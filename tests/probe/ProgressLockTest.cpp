// A progress function runs under no lock that another manager's call waits
// for: a host may wait in it for work on another thread that scans with
// another manager, whatever the first scan's mode.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "ProbeModules.h"
#include "ThirdHost.h"

using namespace probe_tests;

namespace {

// Far above a default scan of one module under load (tens of milliseconds),
// far below the test's own timeout.
constexpr DWORD kOtherScanMs = 20000;

struct LockMode {
    const char* what;
    DWORD flags;
};

class ProgressLock : public ThirdHost, public testing::WithParamInterface<LockMode> {};

TEST_P(ProgressLock, AnotherManagersDefaultScanRunsWhileTheProgressFunctionWaitsForIt) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_B.dll");
    tree.MakeDir(L"other");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"other\\AVPlugin_C.dll");
    const std::wstring otherRoot = tree.Path(L"other\\");

    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(done, nullptr);
    std::atomic<bool> otherScanned{false};
    std::atomic<LONG> otherPlugins{-1};
    std::thread other;
    DWORD waited = WAIT_FAILED;
    ProgressLog progress;
    progress.decide = [&](const AVScanProgress& p) {
        if (p.event == AVSCANEV_MODULE_START && !other.joinable()) {
            other = std::thread([&] {
                cache_tests::Scanned second(manager.Module(), host.AsHost());
                if (second.Get() != nullptr && SUCCEEDED(second->InitPlugins(otherRoot.c_str()))) {
                    otherPlugins = second->GetPluginCount();
                    otherScanned = true;
                }
                SetEvent(done);
            });
            waited = WaitForSingleObject(done, kOtherScanMs);
        }
        return static_cast<DWORD>(AVSCANCB_CONTINUE);
    };
    ThirdOptions options;
    options.flags = GetParam().flags;
    Make(options, &progress);
    Run();
    if (other.joinable()) other.join();
    CloseHandle(done);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0))
        << "the other manager's scan waited for a lock the progress function's scan held";
    EXPECT_TRUE(otherScanned.load());
    EXPECT_GT(otherPlugins.load(), 0);
    EXPECT_GT(third->GetPluginCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scan, ProgressLock,
                         testing::Values(LockMode{"Default", 0}, LockMode{"Cache", AVSCAN_CACHE},
                                         LockMode{"Isolate", AVSCAN_ISOLATE}),
                         [](const testing::TestParamInfo<LockMode>& mode) { return std::string(mode.param.what); });

}  // namespace

// A module that shows a window in its probe and waits for the user, as a
// host sees it on the display the suite runs with: the event with its title
// within a second of the window, the window answered by its button and the
// module registered, a skip by the host while it waits, the timeout without
// the events, a crash after the window, other probes going on meanwhile,
// and no event where no window is shown. Without a display each test skips,
// naming why.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "ProbeModules.h"
#include "DisplayCheck.h"
#include "ProbeTestSupport.h"
#include "ThirdHost.h"

using namespace probe_tests;

namespace {

const wchar_t kTitle[] = L"Licence check";
const wchar_t kLead[] = L"The module showed a window \u201CLicence check\u201D and ";

// A visible window of a probe process (avplugin-scan.exe), found as a user would see it.
struct Found {
    std::vector<DWORD> probes;
    HWND window = nullptr;
};

BOOL CALLBACK FindProbeWindow(HWND window, LPARAM context) {
    Found& found = *reinterpret_cast<Found*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    for (DWORD probe : found.probes) {
        if (probe == process && IsWindowVisible(window)) {
            found.window = window;
            return FALSE;
        }
    }
    return TRUE;
}

HWND ProbeWindow() {
    Found found;
    found.probes = ChildProcesses(L"avplugin-scan.exe");
    if (!found.probes.empty()) {
        EnumWindows(FindProbeWindow, reinterpret_cast<LPARAM>(&found));
    }
    return found.window;
}

// Answered as a user would, by its button.
bool Answer(HWND window) {
    HWND ok = GetDlgItem(window, IDOK);
    if (ok == nullptr) {
        return false;
    }
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(ok, BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &result) != 0;
}

// A thread of the test that looks for the probe's window every few
// milliseconds and notes when it first saw it, the moment the event is measured from.
class WindowLookout {
public:
    WindowLookout() : m_thread([this] { Look(); }) {}
    ~WindowLookout() {
        m_stop = true;
        m_thread.join();
    }
    double SeenAtMs() const { return m_seenAt.load(); }

private:
    void Look() {
        while (!m_stop && m_seenAt.load() == 0.0) {
            if (ProbeWindow() != nullptr) {
                m_seenAt = HostMs();
            }
            Sleep(2);
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_seenAt{0.0};
    std::thread m_thread;
};

struct WindowTold {
    std::wstring text;
    double atMs;
    LONG index;
};

class WindowScan : public ThirdHost {
protected:
    // The progress log with each window event's text kept, and what the case answers.
    void Scan(DWORD flags, DWORD timeoutMs, DWORD probes, std::function<DWORD(const AVScanProgress&)> decide) {
        ThirdOptions options;
        options.flags = flags;
        options.timeoutMs = timeoutMs;
        options.probes = probes;
        progress.decide = [this, decide](const AVScanProgress& told) -> DWORD {
            if (told.event == AVSCANEV_MODULE_WINDOW) {
                EXPECT_GE(told.cbSize, sizeof(AVScanProgress));
                windows.push_back({told.text != nullptr ? told.text : L"(null)", HostMs(), told.index});
            } else if (told.cbSize >= sizeof(AVScanProgress)) {
                EXPECT_EQ(told.text, nullptr) << "event " << told.event;
            }
            const DWORD answer = decide ? decide(told) : AVSCANCB_CONTINUE;
            // A module waited for half a minute is skipped: a fault shows as a failure, not as a wait
            // of the 10 minutes a window may hold its timeout.
            if (answer == AVSCANCB_CONTINUE && told.event == AVSCANEV_WAITING && told.elapsedMs > 30000) {
                return AVSCANCB_SKIP;
            }
            return answer;
        };
        Make(options, &progress);
        Run();
    }
    const cache_tests::Status& StatusOf(const std::wstring& path) {
        statuses = Statuses();
        const cache_tests::Status* status = cache_tests::StatusOf(statuses, path);
        if (status == nullptr) {
            static cache_tests::Status none{};
            ADD_FAILURE() << "no status for the module";
            return none;
        }
        return *status;
    }

    ProgressLog progress;
    std::vector<WindowTold> windows;
    std::vector<cache_tests::Status> statuses;
};

constexpr DWORD kWindowEvents = AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE | AVSCAN_WINDOW_EVENTS;

TEST_F(WindowScan, TheEventComesWithinASecondWithItsTitleAndTheAnsweredModuleRegisters) {
    SKIP_WITHOUT_A_DISPLAY();
    const std::wstring module = tree.CopyModule(AVPM_HOSTILE_WINDOW_DLL, L"AVPlugin_W.dll");
    WindowLookout lookout;
    Scan(kWindowEvents, 60000, 1, [](const AVScanProgress& told) -> DWORD {
        if (told.event == AVSCANEV_MODULE_WINDOW && told.text != nullptr && told.text[0] != L'\0') {
            HWND window = ProbeWindow();
            EXPECT_NE(window, nullptr) << "told of a window no probe shows";
            if (window != nullptr) {
                EXPECT_TRUE(Answer(window));
            }
        }
        return AVSCANCB_CONTINUE;
    });
    ASSERT_EQ(windows.size(), 2u) << "one event as the window shows, one as it closes";
    EXPECT_EQ(windows[0].text, kTitle);
    EXPECT_EQ(windows[1].text, L"");
    ASSERT_GT(lookout.SeenAtMs(), 0.0);
    // The probe looks every 25 ms; measured 25 to 60 ms after the test's own look, idle and under load.
    EXPECT_LT(windows[0].atMs - lookout.SeenAtMs(), 1000.0);
    const cache_tests::Status& status = StatusOf(module);
    EXPECT_EQ(status.state, static_cast<DWORD>(AVMODULE_DEFERRED));
    EXPECT_EQ(status.flags, static_cast<DWORD>(AVMODULEF_PROBED | AVMODULEF_WINDOW));
    EXPECT_EQ(status.plugins, 2);
    EXPECT_EQ(status.reason, L"");
}

TEST_F(WindowScan, LeftAloneItOutlastsItsTimeoutAndTheHostSkipsIt) {
    SKIP_WITHOUT_A_DISPLAY();
    const std::wstring module = tree.CopyModule(AVPM_HOSTILE_WINDOW_DLL, L"AVPlugin_W.dll");
    // A timeout of 1 s that would end the probe; the host skips 3 s after the window, as its own choice.
    Scan(kWindowEvents, 1000, 1, [this](const AVScanProgress& told) -> DWORD {
        if (told.event == AVSCANEV_WAITING && !windows.empty() && HostMs() - windows[0].atMs > 3000.0) {
            return AVSCANCB_SKIP;
        }
        return AVSCANCB_CONTINUE;
    });
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].text, kTitle);
    const cache_tests::Status& status = StatusOf(module);
    EXPECT_EQ(status.state, static_cast<DWORD>(AVMODULE_SKIPPED)) << "reason: " << testing::PrintToString(status.reason);
    EXPECT_EQ(status.flags & AVMODULEF_WINDOW, static_cast<DWORD>(AVMODULEF_WINDOW));
    EXPECT_EQ(status.reason, std::wstring(kLead) + L"was skipped, by the host or by a cancelled scan.");
    EXPECT_EQ(ProbeWindow(), nullptr) << "the probe was ended with its window";
}

TEST_F(WindowScan, WithoutTheEventsItTimesOutAsHungFlaggedAndRemembered) {
    SKIP_WITHOUT_A_DISPLAY();
    const std::wstring module = tree.CopyModule(AVPM_HOSTILE_WINDOW_DLL, L"AVPlugin_W.dll");
    Scan(AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE | AVSCAN_CACHE, 3000, 1, nullptr);
    EXPECT_TRUE(windows.empty());
    const std::wstring hung = std::wstring(kLead) + L"did not answer the probe within 3000 ms; the probe was ended.";
    {
        const cache_tests::Status& status = StatusOf(module);
        EXPECT_EQ(status.state, static_cast<DWORD>(AVMODULE_HUNG));
        EXPECT_EQ(status.flags, static_cast<DWORD>(AVMODULEF_PROBED | AVMODULEF_WINDOW));
        EXPECT_EQ(status.reason, hung);
    }
    // The next start remembers it as it was given, flag and sentence.
    Scan(AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE | AVSCAN_CACHE, 3000, 1, nullptr);
    const cache_tests::Status& status = StatusOf(module);
    EXPECT_EQ(status.state, static_cast<DWORD>(AVMODULE_HUNG));
    EXPECT_EQ(status.flags, static_cast<DWORD>(AVMODULEF_REMEMBERED | AVMODULEF_PROBED | AVMODULEF_WINDOW));
    EXPECT_EQ(status.reason, hung);
}

TEST_F(WindowScan, AWindowThenACrashIsACrashThatSaysSo) {
    SKIP_WITHOUT_A_DISPLAY();
    const std::wstring module = tree.CopyModule(AVPM_HOSTILE_WINDOW_THEN_CRASH_DLL, L"AVPlugin_W.dll");
    Scan(kWindowEvents, 60000, 1, [](const AVScanProgress& told) -> DWORD {
        if (told.event == AVSCANEV_MODULE_WINDOW && told.text != nullptr && told.text[0] != L'\0') {
            HWND window = ProbeWindow();
            if (window != nullptr) {
                EXPECT_TRUE(Answer(window));
            }
        }
        return AVSCANCB_CONTINUE;
    });
    ASSERT_GE(windows.size(), 1u);
    EXPECT_EQ(windows[0].text, kTitle);
    const cache_tests::Status& status = StatusOf(module);
    EXPECT_EQ(status.state, static_cast<DWORD>(AVMODULE_CRASHED));
    EXPECT_EQ(status.flags, static_cast<DWORD>(AVMODULEF_PROBED | AVMODULEF_WINDOW));
    EXPECT_EQ(status.reason, std::wstring(kLead) + L"crashed the probe: exception 0xC0000005.");
}

TEST_F(WindowScan, OtherProbesGoOnWhileOneWindowWaits) {
    SKIP_WITHOUT_A_DISPLAY();
    // First in the walk: the modules after it are described in the other probes while its window waits.
    const std::wstring module = tree.CopyModule(AVPM_HOSTILE_WINDOW_DLL, L"AVPlugin_A.dll");
    constexpr int kOthers = 6;
    for (int i = 0; i < kOthers; ++i) {
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_G" + std::to_wstring(i) + L".dll");
    }
    constexpr double kAnsweredAfterMs = 4000.0;
    Scan(kWindowEvents, 60000, 3, [this](const AVScanProgress& told) -> DWORD {
        if (told.event == AVSCANEV_WAITING && windows.size() == 1 && HostMs() - windows[0].atMs > kAnsweredAfterMs) {
            HWND window = ProbeWindow();
            if (window != nullptr) {
                EXPECT_TRUE(Answer(window));
            }
        }
        return AVSCANCB_CONTINUE;
    });
    ASSERT_EQ(windows.size(), 2u);
    int others = 0;
    for (const Told& told : progress.calls) {
        if (told.event != AVSCANEV_MODULE_DONE || told.path == module) continue;
        ++others;
        // Its own time, to its probe's answer: tens of milliseconds, a few hundred with a probe's start
        // under load; behind the window it would be the window's 4 s.
        EXPECT_LT(told.elapsedMs, 3000u) << testing::PrintToString(told.path) << " waited for the window";
    }
    EXPECT_EQ(others, kOthers);
    for (const cache_tests::Status& status : Statuses()) {
        EXPECT_EQ(status.state, static_cast<DWORD>(AVMODULE_DEFERRED)) << testing::PrintToString(status.path);
        const DWORD window = status.path == module ? AVMODULEF_WINDOW : 0u;
        EXPECT_EQ(status.flags, AVMODULEF_PROBED | window) << testing::PrintToString(status.path);
    }
}

TEST_F(WindowScan, NoWindowNoEventAndTheSameFigures) {
    SKIP_WITHOUT_A_DISPLAY();
    for (int i = 0; i < 4; ++i) {
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_G" + std::to_wstring(i) + L".dll");
    }
    tree.CopyModule(AVPM_HOSTILE_ATTACH_AV_DLL, L"AVPlugin_X.dll");
    Scan(kWindowEvents, 60000, 2, nullptr);
    EXPECT_TRUE(windows.empty());
    const std::vector<cache_tests::Status> with = Statuses();
    const AVScanResult withResult = Result();
    Scan(AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE, 60000, 2, nullptr);
    const std::vector<cache_tests::Status> without = Statuses();
    const AVScanResult withoutResult = Result();
    ASSERT_EQ(with.size(), without.size());
    for (std::size_t i = 0; i < with.size(); ++i) {
        EXPECT_EQ(with[i].state, without[i].state);
        EXPECT_EQ(with[i].flags, without[i].flags);
        EXPECT_EQ(with[i].reason, without[i].reason);
        EXPECT_EQ(with[i].flags & AVMODULEF_WINDOW, 0u);
    }
    EXPECT_EQ(withResult.plugins, withoutResult.plugins);
    EXPECT_EQ(withResult.crashed, withoutResult.crashed);
    EXPECT_EQ(withResult.deferred, withoutResult.deferred);
}

}  // namespace

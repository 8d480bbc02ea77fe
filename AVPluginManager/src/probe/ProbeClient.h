// The manager's side of the isolated probe: describes modules one at a time
// in avplugin-scan.exe, a child process of this one, so that a module that
// crashes or hangs ends the probe and not the host.
//
// The probe runs in a job object that ends it when the job's handle closes,
// so it never outlives this process, however this process ends. No thread is
// made here: every read and write on the channel waits with a deadline and
// ends early when the probe's process ends, which is how a crash is seen
// (not by the channel closing: a process a plugin starts may hold it open).
// After a crash, a timeout or an answer that is not valid, the probe is
// ended and the next module starts a new one. Every answer is untrusted: its
// sizes are bounded, it must be for the module asked about, and every record
// passes the record checks again here.
#pragma once

#include <windows.h>

#include <memory>

#include "BaseLib/WPipeChannel.h"
#include "probe/ProbeVerdict.h"

namespace AVPluginManager {

class ProbeClient {
public:
    // scanner: the probe program's full path, or null for avplugin-scan.exe
    // beside this module's file. timeoutMs: how long one module may take.
    ProbeClient(const WCHAR* scanner, DWORD timeoutMs);
    // Ends the probe and closes every handle of it.
    ~ProbeClient();

    ProbeClient(const ProbeClient&) = delete;
    ProbeClient& operator=(const ProbeClient&) = delete;

    // The one way a module is described, begun now and finished later, so
    // that one scan keeps several probes busy and waits for all of them at
    // once. Begin sends the request (starting a probe when none runs, whose
    // greeting is read first) and returns true when the module is in the
    // probe's hands, or false with verdict settled. While Busy(), wait on
    // Signal() and Process() until Deadline(), then call Continue: true with
    // verdict settled, false while the answer is still to come (the probe
    // only greeted). Abandon ends the probe and the module with it: the
    // verdict is stopped.
    bool Begin(const WCHAR* path, ProbeVerdict* verdict);
    bool Continue(ProbeVerdict* verdict);
    void Abandon(ProbeVerdict* verdict);
    bool Busy() const { return m_state == State::Greeting || m_state == State::Answering; }
    // A probe started and not greeted yet.
    bool Starting() const { return m_state == State::Greeting; }
    HANDLE Signal() const;
    HANDLE Process() const;
    ULONGLONG Deadline() const { return m_begunDeadline; }
    // The same, waited for here: Begin, then Continue until it settles.
    void Describe(const WCHAR* path, ProbeVerdict* verdict);

    // Ends the probe in use, if any; a later Begin starts another.
    void End();

    // The windows the module begun shows (the probe tells each as it
    // appears and closes). With pause, the module's timeout does not run
    // while one is shown, up to kWindowLimitMs; the time before it
    // appeared and after it closed counts.
    void PauseForWindows(bool pause) { m_pauseForWindows = pause; }
    bool WindowShown() const { return m_windowShown; }
    const WCHAR* WindowTitle() const { return m_windowTitle; }
    // True once after each window told, shown or closed.
    bool TakeWindowNews() {
        const bool news = m_windowNews;
        m_windowNews = false;
        return news;
    }
    // Whether the probe program is there to be started.
    bool HasProgram() const;

    // Probe processes started so far, and how many of them replaced one
    // that crashed, hung or answered wrongly.
    LONG Starts() const { return m_starts; }
    LONG Restarts() const { return m_restarts; }

    // What this client's probes have cost so far, in microseconds: each
    // start from its launch to its greeting; each probe's first module
    // apart (it loads into the probe what every later module finds there
    // already: 25 to 40 ms against well under 1 ms for the next ones, x86
    // under Wine); and every later description, from its request to its
    // answer, a crash or a timeout included.
    struct Costs {
        ULONGLONG startMicroseconds = 0;
        LONG startsGreeted = 0;
        ULONGLONG firstMicroseconds = 0;
        LONG firstsDescribed = 0;
        ULONGLONG describeMicroseconds = 0;
        LONG described = 0;
    };
    void AddCosts(Costs* costs) const;
    // The module in hand, when the probe is on one and has not answered
    // yet: its time so far.
    bool InHand(ULONGLONG now, ULONGLONG* microseconds) const;
    // Whether the program could not serve at all, and why.
    bool Unavailable() const { return m_state == State::Unavailable; }
    HRESULT UnavailableDetail() const { return m_unavailableDetail; }

private:
    struct Running;

    // Where the client is with the module begun. A probe process runs (or
    // not) in any state but Unavailable, in which no module is sent again.
    enum class State {
        Idle,         // no module in hand
        Greeting,     // a new probe's greeting is read, the request waiting in the channel
        Answering,    // the request is with a greeted probe, its answer being read
        Unavailable,  // the program cannot start or does not greet as a probe: every module gets the same refusal
    };

    // Starts the probe's process, without waiting for its greeting; a
    // start the system refuses is tried once more.
    bool Launch(ProbeVerdict* failure);
    // One try; again (when not null) is set, with nothing said, for a
    // failure worth one more try.
    bool LaunchOnce(ProbeVerdict* failure, bool* again);
    ULONGLONG GreetingDeadline() const;
    // Checks the greeting whose header was read with result greeted.
    // again (when not null) is set, with nothing said, when the probe ended before it greeted.
    bool Greeted(WBASELIB::WPipeChannel::Result greeted, const Probe::MessageHeader& header, ULONGLONG deadline,
                 ProbeVerdict* failure, bool* again = nullptr);
    void Interrupted(ProbeVerdict* verdict);
    void Unavailable(ProbeVerdict* failure, const WCHAR* what, DWORD error);
    void Stop();
    // A transfer on the channel that did not complete settles the module:
    // the probe ended or timed out. False when it completed.
    bool Broken(WBASELIB::WPipeChannel::Result result, ProbeVerdict* verdict);
    void ProbeEnded(bool timedOut, ProbeVerdict* verdict);
    void InvalidAnswer(ProbeVerdict* verdict, const WCHAR* why);
    // A window note whose header was read: false when it is not valid (the module settled then).
    bool ReadWindowNote(const Probe::MessageHeader& header, ProbeVerdict* verdict);
    // The module settled: its verdict tells the window it showed, if any.
    void TellWindow(ProbeVerdict* verdict) const;
    // The answer whose header was read with result read.
    bool ReadAnswer(WBASELIB::WPipeChannel::Result read, const Probe::MessageHeader& header, const WCHAR* path,
                    DWORD sequence, ULONGLONG deadline, ProbeVerdict* verdict);

    WCHAR m_program[MAX_PATH] = {};
    DWORD m_timeoutMs;
    std::unique_ptr<Running> m_running;
    State m_state = State::Idle;
    bool m_endedBadly = false;    // the last probe ended with its module: the next start is a restart
    HRESULT m_unavailableDetail = S_OK;
    WCHAR m_unavailableReason[128] = {};
    LONG m_starts = 0;
    LONG m_restarts = 0;
    Costs m_costs;
    ULONGLONG m_launchedAt = 0;      // while Greeting: when the start began
    ULONGLONG m_answeringSince = 0;  // while Answering: when the module's own time began
    bool m_firstInHand = false;      // the module answering is the probe's first
    // The module begun.
    bool m_greetRetried = false;  // it was given a second probe after one ended before greeting
    ULONGLONG m_begunDeadline = 0;
    DWORD m_begunSequence = 0;
    Probe::MessageHeader m_begunHeader = {};
    WCHAR m_begunPath[MAX_PATH] = {};
    bool m_pauseForWindows = false;
    bool m_windowShown = false;
    bool m_windowSeen = false;
    bool m_windowNews = false;
    ULONGLONG m_leftMs = 0;       // the module's time left when its window appeared
    WCHAR m_windowTitle[128] = {};
};

}  // namespace AVPluginManager

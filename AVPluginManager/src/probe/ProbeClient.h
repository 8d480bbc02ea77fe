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

    // Describes the module at path (a full path) into verdict, starting a
    // probe first when none runs. When interrupt (if not null) ends a wait,
    // the probe is ended and the verdict is stopped.
    void Describe(const WCHAR* path, ProbeVerdict* verdict,
                  const WBASELIB::WPipeChannel::Interrupt* interrupt = nullptr);
    // Ends the probe in use, if any; a later Describe starts another.
    void End();
    // Whether the probe program is there to be started.
    bool HasProgram() const;

    // Describe begun now and finished later, so that one scan keeps several
    // probes busy and waits for all of them at once. Begin sends the request
    // (starting a probe when none runs, whose greeting is read first) and
    // returns true when the module is in the probe's hands, or false with
    // verdict settled. While Busy(), wait on Signal() and Process() until
    // Deadline(), then call Continue: true with verdict settled, false
    // while the answer is still to come (the probe only greeted). Abandon
    // ends the probe and the module with it: the verdict is stopped.
    bool Begin(const WCHAR* path, ProbeVerdict* verdict);
    bool Continue(ProbeVerdict* verdict);
    void Abandon(ProbeVerdict* verdict);
    bool Busy() const { return m_busy; }
    HANDLE Signal() const;
    HANDLE Process() const;
    ULONGLONG Deadline() const { return m_begunDeadline; }

    // Probe processes started so far, and how many of them replaced one
    // that crashed, hung or answered wrongly.
    LONG Starts() const { return m_starts; }
    LONG Restarts() const { return m_restarts; }
    // Whether the program could not serve at all, and why.
    bool Unavailable() const { return m_unavailable; }
    HRESULT UnavailableDetail() const { return m_unavailableDetail; }

private:
    struct Running;

    bool Start(ProbeVerdict* failure, const WBASELIB::WPipeChannel::Interrupt* interrupt);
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
                 ProbeVerdict* failure, const WBASELIB::WPipeChannel::Interrupt* interrupt, bool* again = nullptr);
    void Interrupted(ProbeVerdict* verdict);
    void Unavailable(ProbeVerdict* failure, const WCHAR* what, DWORD error);
    void Stop();
    // A transfer on the channel that did not complete settles the module:
    // a cancel or skip, or the probe ended or timed out. False when it completed.
    bool Broken(WBASELIB::WPipeChannel::Result result, ProbeVerdict* verdict);
    void ProbeEnded(bool timedOut, ProbeVerdict* verdict);
    void InvalidAnswer(ProbeVerdict* verdict, const WCHAR* why);
    bool ReadAnswer(const WCHAR* path, DWORD sequence, ULONGLONG deadline, ProbeVerdict* verdict,
                    const WBASELIB::WPipeChannel::Interrupt* interrupt);
    bool ReadAnswerAfter(WBASELIB::WPipeChannel::Result read, const Probe::MessageHeader& header, const WCHAR* path,
                         DWORD sequence, ULONGLONG deadline, ProbeVerdict* verdict,
                         const WBASELIB::WPipeChannel::Interrupt* interrupt);

    WCHAR m_program[MAX_PATH] = {};
    DWORD m_timeoutMs;
    std::unique_ptr<Running> m_running;
    bool m_endedBadly = false;
    // Once the program cannot start or does not greet as a probe, every
    // later module gets the same refusal rather than another try.
    bool m_unavailable = false;
    HRESULT m_unavailableDetail = S_OK;
    WCHAR m_unavailableReason[128] = {};
    LONG m_starts = 0;
    LONG m_restarts = 0;
    // The module begun, while Busy.
    bool m_busy = false;
    bool m_greetingPending = false;
    bool m_greetRetried = false;  // the module begun was given a second probe after one ended before greeting
    ULONGLONG m_begunDeadline = 0;
    DWORD m_begunSequence = 0;
    Probe::MessageHeader m_begunHeader = {};
    WCHAR m_begunPath[MAX_PATH] = {};
};

}  // namespace AVPluginManager

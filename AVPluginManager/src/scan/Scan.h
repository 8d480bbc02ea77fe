// One scan of a plugin root: what InitPlugins and Rescan run, as an object
// that owns everything the scan needs and nothing the manager keeps.
//
// A scan first walks the root (ScanWalk): the folders, the candidate modules
// and the paths passed over, listed in the walk's order before the first
// module is handled, so the number of modules is known from the start. Each
// candidate is then one job (ModuleJob.h) with an explicit stage, moved
// forward by one ordered list of steps that share one interface
// (ScanStep.h; the list is StepList.cpp):
//
//   identify    IdentifyStep.cpp    the file's size and time (cache or probe)
//   remembered  RememberedStep.cpp  a current cache entry settles it: a
//                                   failure or a host's skip remembered, or
//                                   (loading on use) the entry's records,
//                                   registered unloaded
//   suspected   SuspectStep.cpp     a module a host died loading once:
//                                   probed, or loaded once more under the mark
//   probed      ProbeStep.cpp       described in the isolated probe; a
//                                   failure settles it, and with loading on
//                                   use so does the answer
//   loaded      LoadStep.cpp        loaded into this process, at its turn
//   cache note  CacheNoteStep.cpp   whether the cache file must change for it
//   registered  RegisterStep.cpp    its outcome (ModuleOutcome.h) registered
//
// The mode is settled once, when the scan is built, as the policies of its
// context (ScanContext.h): a cache or none, the probes or none (ProbePool.h),
// where modules load (LoadPlace.h). A step the mode does not need is not in
// the list; no step asks which mode it is in. The default mode's list is
// "loaded" and "registered" alone, in walk order, and its lines, results and
// allocation failures are those of loading each module in walk order.
//
// Turns. Steps that load, register or write the walk's lines work on a
// module only at its turn, so registration follows the walk and the
// registry is the one a sequential scan makes. Steps before them may run
// ahead: while a probe is free for it (one idle, or another start that the
// modules waiting pay for, ProbePool.h), the next module is taken up (its start
// told, its entry looked up) and probed while earlier modules still wait.
// One probe slot and a scan without probes are the same loop taking up only
// the module whose turn it is. One wait covers every probe's channel and
// process and the cancel event, with a tick so that a module's timeout, the
// host's waiting events and its skip are seen in time.
//
// Progress and cancel (ScanProgress.cpp). With a progress function in the
// options, the outermost scan tells the host of the walk's total, each
// module's start and end (with its place in this scan and, at its end, its
// own time from take-up to verdict, not its wait for its turn), and, while a
// probe works, the module it waited for longest; always on the scanning
// thread, so the host may read the manager and cancel. Nothing the scan does
// between two calls may take long: the cache written as it goes is not
// flushed, and the last write is flushed after the host's last call. A skip or a cancel settles a module not yet taken up
// as AVMODULE_SKIPPED without loading it, and ends the probe of one being
// probed; a cancel does so for every module not yet settled, except that a
// module whose verdict is in is still registered from it, unless that would
// mean loading it here. A skipped module is not remembered as skipped, and
// the entry the cache held for it stays in the file as it was; unless the
// host answered AVSCANCB_SKIP_REMEMBER, whose skip becomes its entry.
//
// Retry. A rescan passes over every module the module list holds, except
// one RetryModule marked: that one is taken up again in walk order, and its
// new status replaces the old one at its index when it concludes.
//
// A scan entered again from a plugin (InitPlugins from a plugin's export) is
// a scan of its own whose probe is the spare one of the scan around it, with
// no cache and no progress of its own; it adds to the same module list.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>

#include "BaseLib/WEvent.h"
#include "cache/CacheScan.h"
#include "scan/LoadPlace.h"
#include "scan/ModuleJob.h"
#include "scan/ProbePool.h"
#include "scan/ScanContext.h"
#include "scan/ScanWalk.h"
#include "scan/StepList.h"

namespace AVPluginManager {

class ManagerState;

// How often a probe's wait asks the host: a quarter of the 100 ms promised
// between two calls, so that the rest is left for a loaded machine to wake
// the scanning thread (at a load average near 60 on 15 cores, wake-ups came
// up to 57 ms late).
constexpr DWORD kWaitingTickMs = 25;
// How often a scan with the cache writes it while it runs (Scan::WriteAsItGoes).
constexpr int kWriteEveryModules = 64;
constexpr ULONGLONG kWriteEveryMs = 250;

class Scan : private WalkHandler {
public:
    // A scan of manager with its options; outer is the scan this one runs
    // inside (entered again from a plugin), or null. A rescan keeps the
    // module list and handles only the modules it does not hold yet.
    Scan(ManagerState& manager, Scan* outer, bool rescan = false);
    // Ends the probes and writes the cache when something changed.
    ~Scan();

    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    // Walks root (absolute, ending in a backslash) and settles every module.
    void Run(const WCHAR* root);

    // From any thread, with the manager's lock held: the scan ends as soon
    // as it can, every module not yet settled skipped.
    void RequestCancel();
    // The scan this one runs inside, or null.
    Scan* Outer() const { return m_outer; }

private:
    // What the walk could not list, for want of memory: handled at once.
    void Handle(const ScanItem& item) override;
    // The items from first to last (or the one item, when single), each
    // candidate moved through the steps; returns when all are settled.
    void Drive(int first, int last, const ScanItem* single);
    // Takes up job as the ordinal-th module of this run (concluded of them
    // done): its start told, its status index given, a skip or cancel taken.
    void TakeUp(ModuleJob& job, const ScanItem& item, int ordinal, int concluded);
    // Moves job through the steps as far as it goes now (inTurn: it is the
    // module whose turn it is); true when every step is done with it.
    bool Advance(ModuleJob& job, bool inTurn);
    // A step moved job on from before (its move began at moved): the time its verdict came in.
    static void NoteVerdict(ModuleJob& job, JobStage before, ULONGLONG moved);
    // The module is done: its status joins the list, the cache may be
    // written (with the answers in for ring[from..to)), the host told.
    void Conclude(ModuleJob& job, const ModuleJob* ring, int capacity, int from, int to);
    // One wait over the probes of jobs[from..to) and the cancel event, then
    // what came in, the host's waiting event and its skip.
    void WaitForProbes(ModuleJob* ring, int capacity, int from, int to);
    void Abandon(ModuleJob& job);
    // With AVSCAN_WINDOW_EVENTS: the window the probe told of job since the last wait, told to the
    // host; true when the host skipped the module at it.
    bool TellWindow(ModuleJob& job);
    // A non-module item of the walk, at its turn.
    void HandleItem(const ScanItem& item);
    // A rescan: the walk's modules that the module list holds are passed
    // over, flagged when their file changed; those it holds and the walk
    // did not find are flagged gone. A module RetryModule marked is not
    // passed over: it is described again and its status replaced at its index.
    void PassKnownModules();

    // Tells the host of event about job, or of the scan as a whole when job
    // is null (the outermost scan, with a progress function); returns its
    // answer, AVSCANCB_CONTINUE without one. A cancel is taken here.
    DWORD Tell(DWORD event, const ModuleJob* job, DWORD state = 0, DWORD elapsedMs = 0, DWORD timeoutMs = 0,
               const WCHAR* text = nullptr);
    // With the cache, after each module settled and, isolated, at each tick
    // of the wait for probes: the file written again once kWriteEveryModules
    // have settled or had their answer in, or kWriteEveryMs have passed
    // since the last write with something new (arrived: the modules new
    // now, each counted once). It holds the modules settled,
    // the answers in for ring[from..to) (not yet at their turn) as their
    // registration will write them, and the entries read for modules not
    // reached, so a host killed at any point loses at most the last
    // kWriteEveryMs of answers.
    void WriteAsItGoes(const ModuleJob* ring, int capacity, int from, int to, int arrived);
    // With the cache and the probe written or not, what the scan did as a whole goes to the manager.
    void Finish();
    // The cache file Finish wrote, flushed to disk: after the host has been told the scan's end.
    void FlushWritten();

    ManagerState& m_manager;
    Scan* m_outer;
    bool m_rescan;
    bool m_isolating = false;
    ScanContext m_context;
    std::optional<ScanCache> m_cache;  // with AVSCAN_CACHE, in the outermost scan
    std::optional<ProbePool> m_probes;
    WalkFolderPlace m_walkFolder;
    OwnFolderPlace m_ownFolder;
    const ScanStep* m_steps[kMaxScanSteps] = {};
    int m_stepCount = 0;
    ScanWalk m_walk;

    // Progress and cancel. The counts are the walk's candidates, those settled and those in a probe.
    LONG m_total = 0;
    LONG m_done = 0;
    LONG m_running = 0;
    LONG m_takenUp = 0;                      // modules taken up: the next one's position in this scan
    LONG m_appending = 0;  // modules taken up, not concluded yet, whose status is to be appended
    WBASELIB::WEvent m_cancelEvent;          // set by a cancel; made when the scan probes
    ULONGLONG m_lastWaitingTold = 0;
    bool m_finished = false;
    bool m_flushPending = false;             // Finish wrote the cache file, not flushed yet
    HRESULT m_cacheNotWritten = S_OK;        // why the cache was not written, when it was not
    int m_newSinceWrite = 0;                 // modules settled or answered since the last write
    bool m_stopWritingAsItGoes = false;
    ULONGLONG m_lastWrite = 0;
};

}  // namespace AVPluginManager

// One scan of a plugin root: what InitPlugins runs, as an object that owns
// everything the scan needs and nothing the manager keeps.
//
// A scan first walks the root (ScanWalk): the folders, the candidate modules
// and the paths passed over, listed in the walk's order before the first
// module is handled, so the number of modules is known from the start. Then
// each candidate goes through one chain of steps; each step either settles
// the module or passes it on to the next:
//
//   remembered  RememberedStep.cpp  a current cache entry: a failure
//                                   remembered, or (loading on use) the
//                                   entry's records, to be registered unloaded
//   suspected   SuspectStep.cpp     a module a host died loading once: probed
//                                   (the probe beside this module, unasked),
//                                   or loaded once more under the mark
//   probed      ProbeStep.cpp       AVSCAN_ISOLATE: described in the isolated
//                                   probe; a failure settles it, and with
//                                   loading on use so does the answer
//   loaded      LoadStep.cpp        loaded into this process, its folder
//                                   current, under the crash mark when the
//                                   cache is on; its records registered as
//                                   they are read
//   registered  RegisterStep.cpp    a module settled without loading: its
//                                   outcome (ModuleOutcome.h) becomes registry
//                                   entries and its status record
//
// The default mode's chain is "loaded" alone, and its lines, results and
// allocation failures are those of loading each module in walk order.
//
// What the chain is built for. A module's outcome is one value until the
// last step registers it, and registration happens in walk order: the
// modules before it are settled first. So several modules may be in flight
// in the steps that load nothing into this process (remembered, probed)
// while registration waits for the earliest unsettled one, and the registry
// stays what a sequential scan makes. The points where a host can be told of
// the scan are the chain's own (the total after the walk, each module's
// start and end, a wait inside a step), and a cancel is a settlement of
// every module not yet settled. A rescan is the same chain over the modules
// the walk finds that the module list does not hold yet.
//
// Progress and cancel (ScanProgress.cpp). With a progress function in the
// options, the outermost scan tells the host of the walk's total, each
// module's start and end, and, while a probe works, the module it waits for;
// always on the scanning thread and with no lock of the manager's held, so
// the host may read the manager and cancel. A skip or a cancel settles a
// module not yet taken up as AVMODULE_SKIPPED without loading it, and ends
// the probe of one being probed; a cancel does so for every module not yet
// settled. A skipped module is never remembered as skipped, and the entry
// the cache held for it stays in the file as it was.
//
// Locks. A default scan holds the module-wide scan lock (ScanLock.h) for its
// whole run, as loading always did. A scan with the cache or the probe
// holds its manager's own scan lock for its run and the module-wide one only
// while a module loads into this process and registers: never while it
// probes or reads the cache, so another manager's first use never waits for
// this scan's probe.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>

#include "BaseLib/WCurrentDirectoryScope.h"
#include "BaseLib/WEvent.h"
#include "cache/CacheScan.h"
#include "registry/ModuleStatus.h"
#include "probe/ProbeClient.h"
#include "scan/ModuleOutcome.h"
#include "registry/ScanOptions.h"
#include "scan/ScanWalk.h"

namespace AVPluginManager {

class ManagerState;

// How often a probe's wait asks the host, well inside the 100 ms promised between two calls.
constexpr DWORD kWaitingTickMs = 50;
// How often a scan with the cache writes it while it runs.
constexpr int kWriteEveryModules = 64;
constexpr ULONGLONG kWriteEveryMs = 250;

class Scan {
public:
    // A scan of manager with its options; outer is the scan this one runs
    // inside (entered again from a plugin), whose probe it uses and whose
    // module list it adds to, or null.
    // A rescan keeps the module list and handles only the modules it does not hold yet.
    Scan(ManagerState& manager, Scan* outer, bool rescan = false);
    // Ends the probe and writes the cache when something changed.
    ~Scan();

    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    // Walks root (absolute, ending in a backslash) and settles every module.
    void Run(const WCHAR* root);

    // The "loaded" step's core, also the test peer's way in: the module at
    // path loaded into this process, each valid record registered as it is
    // read; what became of it noted in record (when not null).
    static void LoadIntoHost(ManagerState& manager, const WCHAR* path, ModuleRecord* record);

    // From any thread, with the manager's lock held: the scan ends as soon
    // as it can, every module not yet settled skipped.
    void RequestCancel();
    // Whether the progress function of this scan runs now on the calling thread.
    bool InProgressCall() const;
    // The scan this one runs inside, or null.
    Scan* Outer() const { return m_outer; }

private:
    friend class ScanWalk;

    // One item of the walk, in the walk's order.
    void Handle(const ScanItem& item);
    void EnterFolder(const WCHAR* folder);
    // A rescan: the walk's modules that the module list holds are passed
    // over, flagged when their file changed; those it holds and the walk
    // did not find are flagged gone.
    void PassKnownModules();
    void LeaveFolder();
    // The chain for one candidate module.
    void Settle(const WCHAR* path);

    // The steps. Each returns true when it settled the module.
    bool Remembered(const WCHAR* path, ModuleRecord* record, ModuleOutcome* outcome, const CachedModule** cached);
    // A module a host died loading once: probed when a probe is at hand, else
    // loaded once more (*probe false: the step decided it, or the scan's own probe will).
    bool Suspected(LONG index, const WCHAR* path, const CachedModule* cached, ModuleRecord* record,
                   ModuleOutcome* outcome, bool* probe);
    // Whether a module with that cache entry (or none) is probed.
    static bool NeedsProbe(const CachedModule* cached);
    // What the probe's verdict makes of a module: true when it settled it
    // (outcome filled), false when it is to be loaded here.
    bool TakeVerdict(const WCHAR* path, ProbeVerdict& verdict, ModuleRecord* record, ModuleOutcome* outcome);
    // The isolated outermost scan: the walk's items from first on, several
    // modules probed at once (InFlight.cpp); false, with nothing handled,
    // when there is no memory for it.
    bool RunInFlight(int first);
    struct Flight;
    void TakeOff(Flight& flight);
    void Launch(Flight& flight, ProbeClient& client);
    void Conclude(Flight& flight);
    // A module whose probe was interrupted is settled with AVMODULE_SKIPPED.
    bool Probed(LONG index, const WCHAR* path, const CachedModule* cached, ModuleRecord* record, ModuleOutcome* outcome);
    void Loaded(const WCHAR* path, ModuleRecord* record);
    void Register(const WCHAR* path, ModuleRecord* record, const ModuleOutcome& outcome);

    // With the cache: whether a module just loaded described what its entry holds.
    bool MatchesEntry(const ModuleRecord& record, const CachedModule& cached);

    // Tells the host of event (the outermost scan, with a progress
    // function); returns its answer, AVSCANCB_CONTINUE without one. A
    // cancel is taken here.
    DWORD Tell(DWORD event, LONG index, const WCHAR* path, DWORD state = 0, DWORD elapsedMs = 0,
               DWORD timeoutMs = 0);
    // Called while a probe works on the module at hand: false ends the wait.
    static bool WhileProbing(void* scan);
    bool Cancelled() const { return m_cancelled.load(); }
    // A module settled without being taken up: skipped or cancelled. With
    // the cache its current entry, if any, stays in the file as it was:
    // looked up here, or given (cached, maybe null) once the "remembered"
    // step has looked it up.
    void Skip(const WCHAR* path, ModuleRecord* record);
    void Skip(const WCHAR* path, ModuleRecord* record, const CachedModule* cached);
    // With the cache, after each module settled: the file written again once
    // kWriteEveryModules have settled or kWriteEveryMs have passed since the
    // last write, so a scan ended early keeps what it learned.
    void WriteAsItGoes();
    // With the cache and the probe written or not, what the scan did as a whole goes to the manager.
    void Finish();

    ManagerState& m_manager;
    Scan* m_outer;
    bool m_rescan;
    ScanSettings m_settings;
    std::unique_ptr<ScanCache> m_cache;       // with AVSCAN_CACHE, in the outermost scan
    std::unique_ptr<ProbeClient> m_ownProbe;  // with AVSCAN_ISOLATE, in the outermost scan
    ProbeClient* m_probe = nullptr;           // this scan's probe: its own or the outer scan's
    // Without isolation: the probe for suspects, started at the first one met.
    std::unique_ptr<ProbeClient> m_suspectProbe;
    bool m_suspectProbeTried = false;
    bool m_isolating = false;
    bool m_holdsModuleLock = false;  // a default scan: the module-wide lock for its whole run
    ScanWalk m_walk;

    // Whether modules load in the folder the walk entered, as in a default
    // scan, or each under the module-wide lock with its folder current then.
    bool LoadsInWalkFolder() const { return !m_cache && m_probe == nullptr; }

    // The folder whose candidates are being handled, whether it could not be
    // made current, and (loading in the walk's folder) the caller's directory
    // while it is.
    const WCHAR* m_folder = nullptr;
    bool m_folderRefused = false;
    std::optional<WBASELIB::WCurrentDirectoryScope> m_folderScope;

    // Progress and cancel. The counts are the walk's candidates and those settled.
    LONG m_total = 0;
    LONG m_done = 0;
    LONG m_running = 0;
    // The module at hand while a probe works on it: its index, path and since when.
    LONG m_currentIndex = -1;
    const WCHAR* m_currentPath = nullptr;
    ULONGLONG m_currentSince = 0;
    bool m_currentSkipped = false;
    std::atomic<bool> m_cancelled{false};
    std::atomic<DWORD> m_callingThread{0};  // the thread in the progress function, or 0
    WBASELIB::WEvent m_cancelEvent;          // set by a cancel; made when the scan probes
    bool m_finished = false;
    // The probes of the modules in flight: processes they started, and why they could not serve.
    LONG m_inFlightStarts = 0;
    bool m_probeEndedBefore = false;  // a module registered since the last new probe ended its probe
    HRESULT m_inFlightUnavailable = S_OK;
    HRESULT m_cacheNotWritten = S_OK;        // why the cache was not written, when it was not
    int m_settledSinceWrite = 0;
    bool m_stopWritingAsItGoes = false;
    ULONGLONG m_lastWrite = 0;
};

}  // namespace AVPluginManager

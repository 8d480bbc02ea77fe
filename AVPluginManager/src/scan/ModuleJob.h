// One module of a scan as the steps move it forward: its place in the walk,
// the stage it has reached, the status record it fills, and what the steps
// learned of it so far (its cache entry, the probe's verdict, its outcome).
#pragma once

#include <windows.h>

#include <memory>
#include <new>

#include "cache/CacheFile.h"
#include "probe/ProbeVerdict.h"
#include "registry/ModuleStatus.h"
#include "scan/ModuleOutcome.h"

namespace AVPluginManager {

class ProbeClient;

enum class JobStage {
    Waiting,  // not taken up yet
    Moving,   // taken up, no verdict yet: the next step takes it on
    Probing,  // in a probe's hands; the scan waits for its answer
    Landed,   // the probe's verdict is in, for its step to take at the module's turn
    Settled,  // outcome holds the verdict, to be registered
    ToLoad,   // to be loaded into this process at its turn
    Loaded,   // loaded here: the record says what came of it
    Skipped,  // skipped by the host or by a cancel: remembered only at the host's AVSCANCB_SKIP_REMEMBER
    Refused,  // refused for want of memory: the record, if any, says all
    Unlisted, // no memory for its record: loaded unlisted where nothing is probed, else left
};

struct ModuleJob {
    ModuleJob() = default;
    ModuleJob(const ModuleJob&) = delete;
    ModuleJob& operator=(const ModuleJob&) = delete;

    // Empties the job for the next module (a scan without memory for a job
    // per module uses one for all).
    void Reset() {
        this->~ModuleJob();
        new (this) ModuleJob();
    }

    const WCHAR* path = nullptr;
    LONG index = -1;   // its status index
    LONG position = -1;  // its place in this scan, 0 to the walk's total - 1
    int step = 0;      // the step it is at
    bool roomKept = false;  // its room in the module list is made (at its turn)
    JobStage stage = JobStage::Waiting;
    std::unique_ptr<ModuleRecord> record;  // null only while Unlisted (or Refused for want of room)
    ModuleOutcome outcome;
    const CachedModule* cached = nullptr;  // its current cache entry, when it has one
    ProbeVerdict verdict;
    bool answerTaken = false;       // the probe's answer is decided: outcome holds it when it settles the module
    bool answerSettles = false;     // the answer settles the module (else it is loaded here)
    // With the cache, once an answer that settles it is in: the entry the
    // file will hold for it when it is registered, written before its turn.
    std::unique_ptr<CachedModule> landedEntry;
    ProbeClient* client = nullptr;  // while Probing: the probe it is in
    ULONGLONG since = 0;            // while Probing: since when
    ULONGLONG takenUpAt = 0;        // when it was taken up
    ULONGLONG verdictAt = 0;        // when its verdict was in; 0 before
    bool retry = false;             // a rescan describes it again: its status replaces the one at index
    bool hostSkipped = false;       // Skipped: the host answered AVSCANCB_SKIP_REMEMBER
};

}  // namespace AVPluginManager

// The "remembered" step, with the cache: a module whose cache entry is
// current (same full path, size and last-write time) is settled from it:
// remembered as refused, crashed or hung, or (loading on use) registered
// from the entry unloaded, or remembered as skipped by the host. A module
// RetryModule marked, or any failure with AVSCAN_RETRY_FAILED (not a
// host's skip), goes on. Every other module goes on, its entry (when it
// has one) kept with it for the steps after this one; a module skipped at
// its start only has its entry found, to keep it as it is.
#include <cwchar>

#include "ModuleLog.h"
#include "scan/StepList.h"

namespace AVPluginManager {

namespace {

class RememberedStep final : public ScanStep {
public:
    bool NeedsTurn(const ModuleJob&) const override { return false; }
    void Move(ScanContext& scan, ModuleJob& job) const override;
};

void RememberedStep::Move(ScanContext& scan, ModuleJob& job) const {
    if ((job.stage != JobStage::Moving && job.stage != JobStage::Skipped) || !job.record->identified) {
        return;
    }
    job.cached = scan.cache->Current(job.path, job.record->identity);
    if (job.cached == nullptr || job.stage == JobStage::Skipped) {
        return;  // a module skipped at its start keeps the entry it has, as it is
    }
    const CachedModule& entry = *job.cached;
    const WCHAR* path = job.path;
    ModuleOutcome& outcome = job.outcome;
    if (std::wcscmp(entry.path, path) != 0) {
        scan.cache->Changed();  // spelled otherwise on disk now: the file takes the disk's spelling
    }
    if (entry.state == AVMODULE_SKIPPED && !job.retry) {
        // Skipped again, unloaded and unprobed, as the host asked.
        outcome.CopyVerdict(entry);
        outcome.flags = AVMODULEF_REMEMBERED | AVMODULEF_HOST_SKIPPED | (entry.flags & AVMODULEF_WINDOW);
        outcome.reason = ModuleReason::HostSkipped;
        LogLine(LogLines::kRememberedSkipped, path);
        job.stage = JobStage::Settled;
        return;
    }
    bool suspect = entry.state == kModuleSuspect;
    job.record->diedLoading = suspect || entry.state == AVMODULE_CRASHED;
    bool failed = entry.Failed();
    if (failed && !scan.settings.RetryFailed() && !job.retry) {
        // The verdict as it was first given: its state, detail, time and
        // sentence, and whether the probe gave it. Without memory for the
        // sentence, the general one of its reason stands in.
        outcome.CopyVerdict(entry);
        outcome.flags = AVMODULEF_REMEMBERED | (entry.Probed() ? AVMODULEF_PROBED : 0u) | (entry.flags & AVMODULEF_WINDOW);
        if (entry.state == AVMODULE_CRASHED) {
            outcome.reason = ModuleReason::RememberedCrash;
            LogLine(LogLines::kRememberedCrashed, path);
        } else if (entry.state == AVMODULE_HUNG) {
            outcome.reason = ModuleReason::RememberedHang;
            LogLine(LogLines::kRememberedHung, path);
        } else {
            outcome.reason = ModuleReason::RememberedRefusal;
            LogLine(LogLines::kRememberedRefused, static_cast<LONG>(entry.detail), path);
        }
        job.stage = JobStage::Settled;
        return;
    }
    if (entry.Registered() && entry.recordCount > 0 && scan.settings.LoadOnUse()) {
        outcome.state = AVMODULE_DEFERRED;
        outcome.flags = AVMODULEF_REMEMBERED | (entry.flags & AVMODULEF_WINDOW);
        outcome.detail = S_OK;
        outcome.libraryPath = path;  // the disk's spelling, not the cache's
        outcome.records = entry.records.get();
        outcome.recordCount = entry.recordCount;
        job.stage = JobStage::Settled;
    }
}

const RememberedStep kStep;

}  // namespace

const ScanStep* RememberedStepFor(const ScanContext& context) { return context.cache != nullptr ? &kStep : nullptr; }

}  // namespace AVPluginManager

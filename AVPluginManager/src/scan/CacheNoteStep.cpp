// The "cache note" step, with the cache, at the module's turn: whether the
// file must be written again for this module. A verdict its entry gave
// changes nothing; one the probe gave, or a load that did not describe what
// the entry holds, does.
#include <cstring>

#include "registry/ManagerState.h"
#include "scan/StepList.h"

namespace AVPluginManager {

namespace {

// Whether a module just loaded described what its entry holds.
bool MatchesEntry(ManagerState& manager, const ModuleRecord& record, const CachedModule& cached) {
    if (!record.KeepsEntry()) {
        return false;
    }
    if (record.state != AVMODULE_LOADED) {
        return cached.state == AVMODULE_REFUSED && cached.detail == record.detail;
    }
    if (!cached.Registered() || cached.recordCount != record.indexCount) {
        return false;
    }
    return manager.EntriesMatch(record, cached.records.get());
}

class CacheNoteStep final : public ScanStep {
public:
    bool NeedsTurn(const ModuleJob&) const override { return true; }
    void Move(ScanContext& scan, ModuleJob& job) const override {
        switch (job.stage) {
            case JobStage::Loaded:
                if (job.cached == nullptr || !MatchesEntry(scan.manager, *job.record, *job.cached)) {
                    scan.cache->Changed();
                }
                return;
            case JobStage::Settled:
                if ((job.outcome.flags & AVMODULEF_REMEMBERED) == 0) {
                    scan.cache->Changed();
                }
                return;
            case JobStage::Skipped:
                if (job.hostSkipped) {
                    scan.cache->Changed();  // the skip the host asked to remember becomes its entry
                }
                return;
            default:
                return;
        }
    }
};

const CacheNoteStep kStep;

}  // namespace

const ScanStep* CacheNoteStepFor(const ScanContext& context) { return context.cache != nullptr ? &kStep : nullptr; }

}  // namespace AVPluginManager

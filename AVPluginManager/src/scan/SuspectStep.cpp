// The "suspected" step, with the cache: a module a host died while loading,
// once (a crash mark left behind, cache/CrashMark.h). The scan after that
// death decides. With a probe at hand (the scan's own with AVSCAN_ISOLATE,
// else avplugin-scan.exe beside this module: the one case in which the
// manager starts a probe unasked) the module is described there first, and
// crashing or hanging there convicts it. Without one it is loaded once more
// under a mark that says a host died loading it before, and a second death
// convicts it. A module that passes goes on as any other, its status
// flagged AVMODULEF_SUSPECT for this scan.
#include "ModuleLog.h"
#include "scan/StepList.h"

namespace AVPluginManager {

namespace {

class SuspectStep final : public ScanStep {
public:
    bool NeedsTurn(const ModuleJob&) const override { return false; }
    void Move(ScanContext& scan, ModuleJob& job) const override {
        if (job.stage != JobStage::Moving || job.cached == nullptr || job.cached->state != kModuleSuspect) {
            return;
        }
        job.record->flags |= AVMODULEF_SUSPECT;
        if (!scan.probes->TakesSuspect(job.path)) {
            LogLine(LogLines::kSuspectLoadedAgain, job.path);
        }
    }
};

const SuspectStep kStep;

}  // namespace

// Suspects come from crash marks, which only a scan with the cache reads;
// such a scan always has a probe pool, for its suspects at least.
const ScanStep* SuspectStepFor(const ScanContext& context) {
    return context.cache != nullptr && context.probes != nullptr ? &kStep : nullptr;
}

}  // namespace AVPluginManager

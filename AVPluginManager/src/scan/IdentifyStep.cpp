// The "identify" step, with the cache or the probe: the module file's size
// and last-write time, read before anything else looks at the file. The
// cache compares them with its entry (a module skipped at its start too,
// whose entry stays), a first use after isolation with the file then, and a
// rescan with the file it finds.
#include "scan/StepList.h"

namespace AVPluginManager {

namespace {

class IdentifyStep final : public ScanStep {
public:
    bool NeedsTurn(const ModuleJob&) const override { return false; }
    void Move(ScanContext&, ModuleJob& job) const override {
        if (job.stage == JobStage::Moving || job.stage == JobStage::Skipped) {
            job.record->identified = WBASELIB::GetFileIdentity(job.path, &job.record->identity);
        }
    }
};

const IdentifyStep kStep;

}  // namespace

const ScanStep* IdentifyStepFor(const ScanContext& context) {
    return context.cache != nullptr || context.probes != nullptr ? &kStep : nullptr;
}

}  // namespace AVPluginManager

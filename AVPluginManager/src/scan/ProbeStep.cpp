// The "probed" step: a module the scan's probes take (ProbePool.h) is
// described in the isolated probe first, as soon as a probe is free for
// it; the scan waits for the answers of every module in a probe at once.
// What the answer makes of the module is decided as soon as it is in, ahead
// of the module's turn (with the cache, the entry it will have is made then
// for the writes while the scan runs); at the module's turn its line is
// written and the verdict taken: a module that did not describe itself
// validly is settled by it; one that did is, with loading on use, settled
// by the probe's answer, and otherwise goes on to be loaded here. A module
// whose probe was interrupted (skipped, cancelled) is skipped.
#include <cwchar>
#include <new>

#include "ModuleLog.h"
#include "scan/StepList.h"

namespace AVPluginManager {

namespace {

// What the probe's answer makes of a module, decided once it is in, ahead
// of the module's turn if need be: true when it settles it (outcome
// filled), false when it is to be loaded here.
bool DecideOutcome(const ScanContext& scan, const WCHAR* path, ProbeVerdict& verdict, ModuleOutcome* outcome) {
    LONG valid = 0;
    for (LONG i = 0; i < verdict.count; ++i) {
        valid += verdict.records[i].status == Probe::kRecordValid ? 1 : 0;
    }
    if (verdict.state == ProbeState::Described && valid == 0) {
        // Nothing it describes could be registered: not worth loading here.
        RefuseWithoutValidRecords(&verdict);
    }
    if (verdict.state != ProbeState::Described) {
        // Without memory for the probe's sentence, the general one of want of memory stands in.
        outcome->reason = TakeProbeVerdict(verdict, outcome) ? ModuleReason::Probed : ModuleReason::NoMemory;
        outcome->StampFailure();
        // A verdict on the probe rather than on the module is not remembered against its file.
        outcome->remember = verdict.ofTheModule;
        return true;
    }
    if (!scan.settings.LoadOnUse()) {
        return false;  // loaded here now, as without isolation
    }
    // The answer stands in for a cache entry: its valid records, by index.
    outcome->ownRecords.reset(new (std::nothrow) CachedRecord[static_cast<unsigned>(valid)]);
    if (!outcome->ownRecords || std::wcslen(path) >= MAX_PATH) {
        return false;  // without memory for them, loaded here as without loading on use
    }
    for (LONG i = 0; i < verdict.count; ++i) {
        if (verdict.records[i].status == Probe::kRecordValid) {
            CachedRecord& kept = outcome->ownRecords[outcome->recordCount++];
            kept.index = i;
            kept.desc = verdict.records[i].info.desc;
        }
    }
    outcome->state = AVMODULE_DEFERRED;
    outcome->flags = AVMODULEF_PROBED | (verdict.window ? AVMODULEF_WINDOW : 0u);
    outcome->detail = S_OK;
    outcome->libraryPath = path;
    outcome->records = outcome->ownRecords.get();
    return true;
}

// The answer decided once: at its landing or, when it came in at once, at the module's turn.
void TakeAnswer(const ScanContext& scan, ModuleJob& job) {
    if (job.answerTaken || job.verdict.stopped) {
        return;
    }
    job.answerTaken = true;
    job.answerSettles = DecideOutcome(scan, job.path, job.verdict, &job.outcome);
    if (scan.cache == nullptr || !job.answerSettles || !job.record || !job.record->identified) {
        return;
    }
    // Written from here on while the scan runs, so that a host that dies
    // before the module's turn keeps the answer (Scan::WriteAsItGoes).
    std::unique_ptr<CachedModule> entry(new (std::nothrow) CachedModule());
    if (entry && CacheEntryOf(job.outcome, job.path, job.record->identity, entry.get())) {
        job.landedEntry = std::move(entry);
        scan.cache->Changed();
    }
}

class ProbeStep final : public ScanStep {
public:
    bool NeedsTurn(const ModuleJob& job) const override { return job.stage == JobStage::Landed; }
    void Landed(ScanContext& scan, ModuleJob& job) const override { TakeAnswer(scan, job); }
    void Move(ScanContext& scan, ModuleJob& job) const override {
        if (job.stage == JobStage::Moving) {
            Begin(scan, job);
        } else if (job.stage == JobStage::Unlisted && scan.probes->Probes(job)) {
            job.stage = JobStage::Refused;  // unlisted it cannot be probed, and nothing is loaded unprobed
        } else if (job.stage == JobStage::Landed) {
            Land(scan, job);
        }
    }

private:
    static void Begin(ScanContext& scan, ModuleJob& job) {
        if (!scan.probes->Probes(job)) {
            return;
        }
        ProbeClient* client = scan.probes->Take();
        if (client == nullptr) {
            RefuseForWantOfMemory(job.record.get(), job.path);  // no probe: nothing is loaded unprobed
            job.stage = JobStage::Refused;
            return;
        }
        client->PauseForWindows(scan.settings.WindowEvents());
        if (!client->Begin(job.path, &job.verdict)) {
            job.stage = JobStage::Landed;
            return;
        }
        job.stage = JobStage::Probing;
        job.client = client;
        job.since = GetTickCount64();
    }

    static void Land(ScanContext& scan, ModuleJob& job) {
        // As one probe would tell it: a module probed after one that ended its probe was probed anew.
        if (scan.probeEndedBefore && !job.verdict.stopped) {
            LogLine(LogLines::kProbeStartedAgain, job.path);
            scan.probeEndedBefore = false;
        }
        scan.probeEndedBefore = scan.probeEndedBefore || job.verdict.endedProbe;
        if (job.verdict.stopped) {
            job.stage = JobStage::Skipped;  // skipped or cancelled: no verdict on the module
            return;
        }
        TakeAnswer(scan, job);
        job.record->flags |= AVMODULEF_PROBED | (job.verdict.window ? AVMODULEF_WINDOW : 0u);
        static const WCHAR* const kVerdicts[] = {L"described", L"refused", L"crashed", L"hung"};
        const ProbeVerdict& verdict = job.verdict;
        LogLine(LogLines::kProbed, kVerdicts[static_cast<int>(verdict.state)], static_cast<LONG>(verdict.detail),
                verdict.reason, job.path);
        if (job.answerSettles) {
            job.stage = JobStage::Settled;
        } else if (scan.Cancelled()) {
            job.stage = JobStage::Skipped;  // a cancel loads nothing more here
        } else {
            job.stage = JobStage::ToLoad;
        }
    }
};

const ProbeStep kStep;

}  // namespace

const ScanStep* ProbeStepFor(const ScanContext& context) { return context.probes != nullptr ? &kStep : nullptr; }

}  // namespace AVPluginManager

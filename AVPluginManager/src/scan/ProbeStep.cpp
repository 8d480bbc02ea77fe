// The "probed" step, with AVSCAN_ISOLATE: a module without a current entry
// (or one retried after a remembered failure) is described in the isolated
// probe first. A module that did not describe itself validly there is
// settled by the verdict; one that did is, with loading on use, settled by
// the probe's answer, and otherwise goes on to be loaded here.
#include <cwchar>
#include <new>

#include "ModuleLog.h"
#include "scan/Scan.h"

namespace AVPluginManager {

bool Scan::NeedsProbe(const CachedModule* cached) { return cached == nullptr || cached->state != CachedState::Registered; }

bool Scan::Probed(LONG index, const WCHAR* path, const CachedModule* cached, ModuleRecord* record,
                  ModuleOutcome* outcome) {
    if (m_probe == nullptr || !NeedsProbe(cached)) {
        return false;
    }
    // The file as it was before the probe saw it: its first use checks it again.
    if (!record->identified) {
        record->identified = WBASELIB::GetFileIdentity(path, &record->identity);
    }
    // The wait for the probe ends early for a cancel (the outermost scan's)
    // and, at each tick, for the host's skip.
    Scan& outermost = m_outer != nullptr ? *m_outer : *this;
    WBASELIB::WPipeChannel::Interrupt interrupt;
    interrupt.event = outermost.m_cancelEvent.Get();
    interrupt.everyMs = kWaitingTickMs;
    interrupt.tick = &Scan::WhileProbing;
    interrupt.context = this;
    m_currentIndex = index;
    m_currentPath = path;
    m_currentSince = GetTickCount64();
    m_currentSkipped = false;
    ++m_running;
    ProbeVerdict verdict;
    LONG restarts = m_probe->Restarts();
    m_probe->Describe(path, &verdict, &interrupt);
    --m_running;
    m_currentPath = nullptr;
    if (m_probe->Restarts() != restarts) {
        LogLine(LogLines::kProbeStartedAgain, path);
    }
    if (verdict.stopped) {
        outcome->state = AVMODULE_SKIPPED;  // skipped or cancelled: no verdict on the module
        outcome->remember = false;
        return true;
    }
    return TakeVerdict(path, verdict, record, outcome);
}

bool Scan::TakeVerdict(const WCHAR* path, ProbeVerdict& verdict, ModuleRecord* record, ModuleOutcome* outcome) {
    record->flags |= AVMODULEF_PROBED;
    LONG valid = 0;
    for (LONG i = 0; i < verdict.count; ++i) {
        valid += verdict.records[i].status == Probe::kRecordValid ? 1 : 0;
    }
    if (verdict.state == ProbeState::Described && valid == 0) {
        // Nothing it describes could be registered: not worth loading here.
        RefuseWithoutValidRecords(&verdict);
    }
    static const WCHAR* const kVerdicts[] = {L"described", L"refused", L"crashed", L"hung"};
    LogLine(LogLines::kProbed, kVerdicts[static_cast<int>(verdict.state)], static_cast<LONG>(verdict.detail),
            verdict.reason, path);
    if (verdict.state != ProbeState::Described) {
        outcome->state = verdict.state == ProbeState::Crashed ? AVMODULE_CRASHED
                         : verdict.state == ProbeState::Hung  ? AVMODULE_HUNG
                                                              : AVMODULE_REFUSED;
        outcome->flags = AVMODULEF_PROBED;
        outcome->detail = verdict.detail;
        outcome->reason = ModuleReason::Probed;
        std::wmemcpy(outcome->sentence, verdict.reason, sizeof outcome->sentence / sizeof(WCHAR));
        // A verdict on the probe rather than on the module is not remembered against its file.
        outcome->remember = verdict.ofTheModule;
        return true;
    }
    if (!m_settings.LoadOnUse()) {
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
    outcome->flags = AVMODULEF_PROBED;
    outcome->detail = S_OK;
    outcome->libraryPath = path;
    outcome->records = outcome->ownRecords.get();
    return true;
}

}  // namespace AVPluginManager

// The "registered" step, the last one, at the module's turn: a module
// settled without loading it here has its outcome registered. A failure
// becomes its status record; a deferred module gets a library record that
// holds no module yet and one registry entry per record, each without
// functions until CreatePlugin loads the module (FirstUse.cpp). A skipped
// module is told so and remembered only when the host asked for that.
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "ModuleLog.h"
#include "registry/ManagerState.h"
#include "scan/StepList.h"


namespace AVPluginManager {

namespace {

void Register(ManagerState& manager, const WCHAR* path, ModuleRecord* record, ModuleOutcome& outcome) {
    if (outcome.state != AVMODULE_DEFERRED) {
        record->AdoptVerdict(outcome);
        record->reason = outcome.reason;
        if (!outcome.remember) {
            record->Forget();
        }
        if (!record->CopyPath(path)) {
            record->LoseEntry();
        }
        return;
    }

    const WCHAR* libraryPath = outcome.libraryPath;
    std::unique_ptr<PluginLibrary> library(new (std::nothrow) PluginLibrary());
    if (!library) {
        RefuseForWantOfMemory(record, libraryPath);
        return;
    }
    std::wcscpy(library->path, libraryPath);  // bounded: the cache and the walk hold paths below MAX_PATH
    library->pluginCount = outcome.recordCount;
    PluginLibrary* deferred = library.get();
    if (!manager.AppendLibrary(deferred)) {
        RefuseForWantOfMemory(record, libraryPath);
        return;
    }
    library.release();
    record->library = deferred;
    record->state = AVMODULE_DEFERRED;
    record->flags = (record->flags & AVMODULEF_SUSPECT) | outcome.flags;
    record->detail = S_OK;
    for (LONG i = 0; i < outcome.recordCount; ++i) {
        std::unique_ptr<PluginEntry> entry(new (std::nothrow) PluginEntry());
        if (!entry || !record->ReserveIndex()) {
            record->LoseEntry();
            record->recordsPassedOver = true;
            continue;
        }
        entry->info.desc = outcome.records[i].desc;  // functions stay null until first use
        entry->library = deferred;
        LONG position = manager.AddEntry(entry.get());
        if (position < 0) {
            record->LoseEntry();
            record->recordsPassedOver = true;
            continue;
        }
        entry.release();
        ++record->plugins;
        if (record->firstEntry < 0) {
            record->firstEntry = position;
        }
        record->PushIndex(outcome.records[i].index);
    }
    if ((outcome.flags & AVMODULEF_PROBED) != 0) {
        LogLine(LogLines::kProbeDeferred, record->plugins, libraryPath);
    } else {
        LogLine(LogLines::kDeferred, record->plugins, libraryPath);
    }
}

// With the cache the module's current entry, if any, stays in the file as
// it was; unless the host asked for the skip to be remembered, which then
// becomes its entry.
void Skip(const WCHAR* path, ModuleRecord* record, const CachedModule* cached, bool remember) {
    if (remember) {
        record->state = AVMODULE_SKIPPED;
        record->flags = AVMODULEF_HOST_SKIPPED;
        record->detail = E_ABORT;
        record->reason = ModuleReason::HostSkipped;
        if (!record->CopyPath(path)) {
            record->LoseEntry();
        }
        LogLine(LogLines::kSkipped, path);
        return;
    }
    if (cached != nullptr) {
        // Without memory for the copy the entry goes, as it always did.
        std::unique_ptr<CachedModule> entry(new (std::nothrow) CachedModule());
        if (entry && CopyEntry(*cached, entry.get())) {
            record->unsettledEntry = std::move(entry);
        }
    }
    record->state = AVMODULE_SKIPPED;
    record->flags = 0;
    record->detail = E_ABORT;
    record->reason = ModuleReason::Skipped;
    record->Forget();  // never remembered: the next scan tries it again
    if (!record->ownPath && record->library == nullptr) {
        record->CopyPath(path);  // without memory the status shows no path
    }
    LogLine(LogLines::kSkipped, path);
}

// Skipped with its window up (by the host, or a cancel): the status says what it waited for.
void SayWindowShown(const WCHAR* title, ModuleRecord* record) {
    record->flags |= AVMODULEF_WINDOW;
    WCHAR cause[kVerdictSentenceUnits] = {};
    ModuleReasonText(record->reason, record->detail, cause, kVerdictSentenceUnits);
    WCHAR sentence[kVerdictSentenceUnits];
    LeadWithWindow(title, cause, sentence, kVerdictSentenceUnits);
    record->SetSentence(sentence);  // without memory the reason's own sentence stands
}

class RegisterStep final : public ScanStep {
public:
    bool NeedsTurn(const ModuleJob&) const override { return true; }
    void Move(ScanContext& scan, ModuleJob& job) const override {
        if (job.stage == JobStage::Settled) {
            Register(scan.manager, job.path, job.record.get(), job.outcome);
        } else if (job.stage == JobStage::Skipped) {
            Skip(job.path, job.record.get(), job.cached, job.hostSkipped);
            if (job.verdict.window) {
                SayWindowShown(job.verdict.windowTitle, job.record.get());
            }
        }
    }
};

const RegisterStep kStep;

}  // namespace

bool CacheEntryOf(const ModuleOutcome& outcome, const WCHAR* path, const WBASELIB::FileIdentity& identity,
                  CachedModule* entry) {
    const std::size_t units = std::wcslen(path);
    if (!outcome.remember || units >= MAX_PATH || (outcome.state == AVMODULE_DEFERRED && outcome.recordCount <= 0)) {
        return false;
    }
    std::wmemcpy(entry->path, path, units + 1);
    entry->identity = identity;
    if (!entry->CopyVerdict(outcome)) {
        return false;
    }
    if (outcome.state != AVMODULE_DEFERRED) {
        // As the status's sentence is made from the reason when the verdict has none of its own.
        WCHAR made[kVerdictSentenceUnits] = {};
        ModuleReasonText(outcome.reason, outcome.detail, made, kVerdictSentenceUnits);
        return entry->sentence || entry->SetSentence(made);
    }
    entry->detail = S_OK;
    entry->records.reset(new (std::nothrow) CachedRecord[static_cast<unsigned>(outcome.recordCount)]);
    if (!entry->records) {
        return false;
    }
    std::memcpy(entry->records.get(), outcome.records, sizeof(CachedRecord) * static_cast<unsigned>(outcome.recordCount));
    entry->recordCount = outcome.recordCount;
    return true;
}

const ScanStep* RegisterStepFor(const ScanContext&) { return &kStep; }

}  // namespace AVPluginManager

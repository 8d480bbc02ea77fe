// The "registered" step of a module settled without loading it here: a
// failure becomes its status record; a deferred module gets a library record
// that holds no module yet and one registry entry per record, each without
// functions until CreatePlugin loads the module (FirstUse.cpp).
#include <cwchar>
#include <memory>
#include <new>

#include "ModuleLog.h"
#include "registry/ManagerState.h"
#include "scan/Scan.h"

using WBASELIB::WAutoLock;

namespace AVPluginManager {

void Scan::Register(const WCHAR* path, ModuleRecord* record, const ModuleOutcome& outcome) {
    if (outcome.state != AVMODULE_DEFERRED) {
        record->state = outcome.state;
        record->flags |= outcome.flags;
        record->detail = outcome.detail;
        record->reason = outcome.reason;
        record->verdictTime = outcome.verdictTime;
        // Without memory for a remembered sentence, the general one of its state stands in.
        if (outcome.sentence[0] != L'\0' && !record->CopyReason(outcome.sentence) &&
            outcome.reason == ModuleReason::Probed) {
            record->reason = ModuleReason::NoMemory;
        }
        if (!outcome.remember) {
            record->keepInCache = false;
        }
        if (!record->CopyPath(path)) {
            record->keepInCache = false;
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
    if (!m_manager.AppendLibrary(deferred)) {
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
            record->keepInCache = false;
            record->recordsPassedOver = true;
            continue;
        }
        entry->info.desc = outcome.records[i].desc;  // functions stay null until first use
        entry->library = deferred;
        WAutoLock hold(&m_manager.m_lock);
        if (!m_manager.RegisterEntry(entry.get())) {
            record->keepInCache = false;
            record->recordsPassedOver = true;
            continue;
        }
        entry.release();
        ++record->plugins;
        if (record->firstEntry < 0) {
            record->firstEntry = m_manager.m_registry.Count() - 1;
        }
        record->PushIndex(outcome.records[i].index);
    }
    if ((outcome.flags & AVMODULEF_PROBED) != 0) {
        LogLine(LogLines::kProbeDeferred, record->plugins, libraryPath);
    } else {
        LogLine(LogLines::kDeferred, record->plugins, libraryPath);
    }
}

}  // namespace AVPluginManager

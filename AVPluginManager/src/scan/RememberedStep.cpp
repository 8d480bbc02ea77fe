// The "remembered" step: a module whose cache entry is current (same full
// path, size and last-write time) is settled from it: remembered as refused,
// crashed or hung, or (loading on use) registered from the entry unloaded.
// Every other module goes on; a module loaded afterwards is compared with its
// entry, so an unchanged entry is not written again.
#include <cstring>
#include <cwchar>

#include "ModuleLog.h"
#include "registry/ManagerState.h"
#include "scan/Scan.h"

using WBASELIB::WAutoLock;

namespace AVPluginManager {

bool Scan::Remembered(const WCHAR* path, ModuleRecord* record, ModuleOutcome* outcome, const CachedModule** cached) {
    *cached = nullptr;
    if (!m_cache) {
        return false;
    }
    record->wantIndices = true;
    record->identified = WBASELIB::GetFileIdentity(path, &record->identity);
    *cached = record->identified ? m_cache->Current(path, record->identity) : nullptr;
    if (*cached == nullptr) {
        return false;
    }
    const CachedModule& entry = **cached;
    if (std::wcscmp(entry.path, path) != 0) {
        m_cache->Changed();  // spelled otherwise on disk now: the file takes the disk's spelling
    }
    bool suspect = entry.state == CachedState::Suspect;
    record->diedLoading = suspect || entry.state == CachedState::Crashed;
    bool failed = entry.state != CachedState::Registered && !suspect;
    if (failed && !m_settings.RetryFailed()) {
        // The verdict as it was first given: its detail, its sentence, whether the probe gave it.
        outcome->flags = AVMODULEF_REMEMBERED | ((entry.verdictFlags & kCachedProbed) != 0 ? AVMODULEF_PROBED : 0u);
        outcome->detail = entry.detail;
        outcome->verdictTime = entry.verdictTime;
        std::wmemcpy(outcome->sentence, entry.reason, sizeof outcome->sentence / sizeof(WCHAR));
        outcome->sentence[sizeof outcome->sentence / sizeof(WCHAR) - 1] = L'\0';
        if (entry.state == CachedState::Crashed) {
            outcome->state = AVMODULE_CRASHED;
            outcome->reason = ModuleReason::RememberedCrash;
            LogLine(LogLines::kRememberedCrashed, path);
        } else if (entry.state == CachedState::Hung) {
            outcome->state = AVMODULE_HUNG;
            outcome->reason = ModuleReason::RememberedHang;
            LogLine(LogLines::kRememberedHung, path);
        } else {
            outcome->state = AVMODULE_REFUSED;
            outcome->reason = ModuleReason::RememberedRefusal;
            LogLine(LogLines::kRememberedRefused, static_cast<LONG>(entry.detail), path);
        }
        return true;
    }
    if (!failed && !suspect && entry.recordCount > 0 && m_settings.LoadOnUse()) {
        outcome->state = AVMODULE_DEFERRED;
        outcome->flags = AVMODULEF_REMEMBERED;
        outcome->detail = S_OK;
        outcome->libraryPath = path;  // the disk's spelling, not the cache's
        outcome->records = entry.records.get();
        outcome->recordCount = entry.recordCount;
        return true;
    }
    return false;
}

bool Scan::MatchesEntry(const ModuleRecord& record, const CachedModule& cached) {
    if (!record.keepInCache) {
        return false;
    }
    if (record.state != AVMODULE_LOADED) {
        return cached.state == CachedState::Refused && cached.detail == record.detail;
    }
    if (cached.state != CachedState::Registered || cached.recordCount != record.indexCount) {
        return false;
    }
    WAutoLock hold(&m_manager.m_lock);
    LONG found = 0;
    const OwnerList<PluginEntry>& registry = m_manager.m_registry;
    for (int i = record.firstEntry; i >= 0 && i < registry.Count() && found < record.indexCount; ++i) {
        const PluginEntry* entry = registry.At(i);
        if (entry->library != record.library) {
            continue;
        }
        const CachedRecord& expected = cached.records[found];
        if (expected.index != record.indices[found] ||
            std::memcmp(&expected.desc, &entry->info.desc, sizeof(AVPluginDesc)) != 0) {
            return false;
        }
        ++found;
    }
    return found == record.indexCount;
}

}  // namespace AVPluginManager

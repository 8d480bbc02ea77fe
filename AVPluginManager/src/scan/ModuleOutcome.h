// What a step makes of one module. A module settled without being loaded
// here has a ModuleOutcome, one value that the "registered" step turns into
// registry entries and a status record; a module loaded here has its status
// record filled as it loads (LoadNotes).
#pragma once

#include <windows.h>

#include <memory>

#include "cache/CacheFile.h"
#include "registry/ModuleStatus.h"

namespace AVPluginManager {

// The verdict (state DEFERRED: the records below join the registry
// unloaded; no sentence: one is made from reason) and how to register it.
struct ModuleOutcome : ModuleVerdict {
    ModuleReason reason = ModuleReason::None;
    bool remember = true;      // false: a verdict on the probe, not on the module's file
    // With DEFERRED: the path its library keeps, and the module's valid
    // records by index (a cache entry's, or the probe's answer, then owned).
    const WCHAR* libraryPath = nullptr;
    const CachedRecord* records = nullptr;
    LONG recordCount = 0;
    std::unique_ptr<CachedRecord[]> ownRecords;
};

// The entry the cache file holds for path with identity once outcome (a
// probe's, not remembered) is registered; false when it holds none from it
// or memory ran out.
bool CacheEntryOf(const ModuleOutcome& outcome, const WCHAR* path, const WBASELIB::FileIdentity& identity,
                  CachedModule* entry);

// The outcome of a module refused for want of memory: nothing of it is
// loaded or remembered, and the next scan tries it again.
void RefuseForWantOfMemory(ModuleRecord* record, const WCHAR* path);

// What loading a module here notes in its status record, when it has one.
class LoadNotes {
public:
    LoadNotes(ModuleRecord* record, const WCHAR* path) : m_record(record), m_path(path) {}
    ~LoadNotes() {
        if (m_record != nullptr && m_record->library != nullptr && m_record->plugins == 0) {
            m_record->reason = ModuleReason::NoRecords;
            // With the cache it is refused (and remembered so), as the probe
            // refuses it; it stays loaded until the manager goes, as always.
            if (m_record->wantIndices) {
                m_record->state = AVMODULE_REFUSED;
                m_record->detail = E_FAIL;
            }
        }
    }
    LoadNotes(const LoadNotes&) = delete;
    LoadNotes& operator=(const LoadNotes&) = delete;

    void Refused(ModuleReason reason, HRESULT detail) {
        if (m_record == nullptr) {
            return;
        }
        m_record->state = AVMODULE_REFUSED;
        m_record->detail = detail;
        m_record->reason = reason;
        if (!m_record->ownPath) {
            m_record->CopyPath(m_path);  // without memory the status shows no path
        }
    }
    void Kept(PluginLibrary* library) {
        if (m_record == nullptr) {
            return;
        }
        m_record->state = AVMODULE_LOADED;
        m_record->detail = S_OK;
        m_record->reason = ModuleReason::None;
        m_record->library = library;
    }
    // A record at index the module described that could not be registered.
    void RecordRefused(LONG index, RecordRefusal why, const AVPluginInfo* info) {
        if (m_record != nullptr) {
            m_record->NoteRefusedRecord(index, why, why == RecordRefusal::NullFunction ? NullFunctionSlot(*info) : -1);
        }
    }
    // Room for the next record's index; without it the module's cache entry
    // cannot be complete, so none is written.
    void MakeRoom() {
        if (m_record != nullptr && m_record->wantIndices && m_record->KeepsEntry() && !m_record->ReserveIndex()) {
            m_record->LoseEntry();
        }
    }
    // Called under the manager's lock, right after the record at position joined the registry.
    void Registered(LONG index, LONG position) {
        if (m_record == nullptr) {
            return;
        }
        ++m_record->plugins;
        if (m_record->firstEntry < 0) {
            m_record->firstEntry = position;
        }
        if (m_record->wantIndices && m_record->KeepsEntry()) {
            m_record->PushIndex(index);
        }
    }

private:
    ModuleRecord* m_record;
    const WCHAR* m_path;
};

}  // namespace AVPluginManager

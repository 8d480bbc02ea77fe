// The parts of a scan that IAVPluginManager2 adds: the module list each scan
// fills, and the registry cache read before and written after it.
#pragma once

#include <cwchar>
#include <memory>

#include "BaseLib/WCurrentDirectoryScope.h"
#include "BaseLib/WFile.h"
#include "CacheFile.h"
#include "ModuleStatus.h"
#include "ScanOptions.h"

namespace AVPluginManager {

class CAVPluginManager;
class ProbeClient;

// What TryLoadPluginDll notes of one module, when it has a record to fill.
class ModuleOutcome {
public:
    ModuleOutcome(ModuleRecord* record, const WCHAR* path) : m_record(record), m_path(path) {}
    ~ModuleOutcome() {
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
    ModuleOutcome(const ModuleOutcome&) = delete;
    ModuleOutcome& operator=(const ModuleOutcome&) = delete;

    void Refused(ModuleReason reason, HRESULT detail) {
        if (m_record == nullptr) {
            return;
        }
        m_record->state = AVMODULE_REFUSED;
        m_record->detail = detail;
        m_record->reason = reason;
        if (m_record->ownPath == nullptr) {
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
        if (m_record != nullptr && m_record->wantIndices && m_record->keepInCache && !m_record->ReserveIndex()) {
            m_record->keepInCache = false;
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
        if (m_record->wantIndices && m_record->keepInCache) {
            m_record->PushIndex(index);
        }
    }

private:
    ModuleRecord* m_record;
    const WCHAR* m_path;
};

// One scan's cache: the entries read, this process's crash mark, and
// whether the file must be written again.
class CacheScan {
public:
    explicit CacheScan(const ScanSettings& options);
    ~CacheScan();  // ends the suspects' probe, if one was started
    CacheScan(const CacheScan&) = delete;
    CacheScan& operator=(const CacheScan&) = delete;

    ScanSettings settings;
    CacheImage image;
    WBASELIB::WMarkFile mark;
    bool dirty = false;  // something differs from the file
    bool markTried = false;
    int matched = 0;     // entries a module of this scan found current
    DWORD readError = ERROR_SUCCESS;  // why the file could not be read, when it could not
    const WCHAR* folder = nullptr;      // the folder whose candidates are being visited
    std::unique_ptr<WBASELIB::WCurrentDirectoryScope> folderEntered;  // set once it was made current
    bool folderRefused = false;         // its caller's directory could not be saved
    WCHAR root[MAX_PATH] = {};          // the scan's root once resolved: entries outside it are kept
    std::unique_ptr<ProbeClient> suspectProbe;  // without isolation: the probe for suspects, once one is met
    bool suspectProbeTried = false;

    void SetRoot(const WCHAR* resolved) {
        std::size_t units = std::wcslen(resolved);
        if (units < MAX_PATH) {
            std::wmemcpy(root, resolved, units + 1);
        }
    }
};

// Held by InitPlugins over its scan: the module list starts afresh, and with
// the cache on the file is read first and written at the end. A scan entered
// again from a plugin on this manager runs without the cache, adding to the
// list of the scan around it. With AVSCAN_ISOLATE the scan has its probe
// client, whose probe ends (with every handle of it) when the scan does.
class ScanRun {
public:
    explicit ScanRun(CAVPluginManager* manager);
    ~ScanRun();
    ScanRun(const ScanRun&) = delete;
    ScanRun& operator=(const ScanRun&) = delete;

private:
    CAVPluginManager* m_manager;
    CacheScan* m_outer;
    CacheScan* m_own = nullptr;
    ProbeClient* m_outerProbe;
    ProbeClient* m_ownProbe = nullptr;
};

}  // namespace AVPluginManager

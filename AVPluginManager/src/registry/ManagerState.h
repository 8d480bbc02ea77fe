// What a manager keeps from scan to scan, and what a scan works on: the
// registry of plugin records and its index, the library list of modules it
// keeps (loaded, or deferred to their first use), the module list of the
// last scan, the scan options, all guarded by one recursive lock. The
// manager (manager/CAVPluginManager.h) is this state with its interfaces;
// a scan (scan/Scan.h) and a first use (scan/FirstUse.h) change it.
#pragma once

#include <windows.h>

#include "BaseLib/WLock.h"
#include "OwnerList.h"
#include "cache/CacheFile.h"
#include "describe/PluginRecords.h"
#include "registry/ModuleStatus.h"
#include "registry/RegistryIndex.h"
#include "registry/ScanSummary.h"
#include "registry/ScanOptions.h"

namespace AVPluginManager {

class Scan;

class ManagerState {
public:
    ManagerState() = default;
    ManagerState(const ManagerState&) = delete;
    ManagerState& operator=(const ManagerState&) = delete;

    // Appends one more module of the running scan to the module list, or a
    // library to the library list (each takes the lock).
    void AddModuleRecord(ModuleRecord* record);
    // Room for one more module in the list, so that adding it cannot fail.
    bool ReserveModule();
    LONG ModuleCount();
    // Whether the registry entries of a module loaded here are records, in order (with their plugin indexes).
    bool EntriesMatch(const ModuleRecord& module, const CachedRecord* records);
    bool AppendLibrary(PluginLibrary* library);
    // Writes the cache from the module list; false, with a line when tell
    // (and the system's error in error, when not null), when it cannot.
    // unsettled: while a scan runs, the file it read; its entries of modules
    // the scan has not settled yet are written back as they were.
    bool WriteCache(DWORD* error = nullptr, bool tell = true, const CacheImage* unsettled = nullptr);

    // Called only with the lock held.
    ModuleRecord* FindModuleRecord(const PluginLibrary* library);
    // Appends entry to the registry and its index, or to neither (no memory).
    bool RegisterEntry(PluginEntry* entry);
    // The cache's content from the module list and the registry.
    void FillCache(CacheWriter& writer);
    // The entries of unsettled that no module of the list and no other root's entry stands for.
    void KeepUnsettled(CacheWriter& writer, const CacheImage& unsettled) const;

    WBASELIB::WLock m_lock;
    OwnerList<PluginEntry> m_registry;
    RegistryIndex m_registryIndex;
    OwnerList<PluginLibrary> m_libraries;
    // What the last scan met, in scan order; guarded by the lock.
    OwnerList<ModuleRecord> m_modules;
    ScanSettings m_options;
    // Cache entries of modules outside the last scan's root, written back at
    // every write of the file.
    CacheImage m_otherRoots;
    Scan* m_scan = nullptr;  // the scan running on this manager (the innermost one), guarded by the lock
    ScanSummary m_summary;   // what the last scan did as a whole, guarded by the lock
    WCHAR m_root[MAX_PATH] = {};  // the root the first scan walked, for Rescan; guarded by the lock
    // Held by a scan with the cache or the probe for its whole run, so that
    // two of this manager's scans never overlap; a default scan holds the
    // module-wide scan lock instead, as loading always did.
    WBASELIB::WLock m_scanning;

protected:
    ~ManagerState() = default;
};

}  // namespace AVPluginManager

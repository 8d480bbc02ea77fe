// What a manager keeps from scan to scan, and what a scan works on: the
// registry of plugin records and its index, the library list of modules it
// keeps (loaded, or deferred to their first use), the module list of the
// last scan, the scan options, all guarded by one recursive lock. The
// manager (manager/CAVPluginManager.h) is this state with its interfaces;
// a scan (scan/Scan.h) and a first use (scan/FirstUse.h) change it only
// through the members below, each of which takes the lock it needs. Which
// calls may run at all, and the scan locks they run under, is the call
// gate's (scan/CallGate.h).
#pragma once

#include <windows.h>

#include <atomic>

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
class CallGate;

// What a first use needs of a deferred module, copied under the lock.
struct DeferredModule {
    LONG count = 0;                        // its registered records
    std::unique_ptr<PluginEntry*[]> entries;
    std::unique_ptr<LONG[]> indices;       // each one's plugin index
    WBASELIB::FileIdentity identity;       // its file at the scan
    bool identified = false;
    bool diedLoading = false;              // a host died loading it before
    bool complete = true;                  // every record it was described with is registered
    bool isolated = false;                 // the manager probes: nothing unprobed is loaded
    WCHAR cacheFile[MAX_PATH] = {};        // with the cache: its file; else empty
};

class ManagerState {
public:
    ManagerState() = default;
    ManagerState(const ManagerState&) = delete;
    ManagerState& operator=(const ManagerState&) = delete;

    // ---- a scan's side
    ScanSettings Options();
    // The scan begins (outermost: its module list and summary start afresh,
    // a rescan's modules appended) or ends, outer being current again.
    void BeginScan(Scan* scan, bool outermost, bool rescan);
    void EndScan(Scan* outer);
    // The root of the first outermost scan, kept for Rescan.
    void KeepRoot(const WCHAR* root);
    // Appends one more module of the running scan to the module list, or a
    // library to the library list.
    void AddModuleRecord(ModuleRecord* record);
    // A rescan's new status of the module at index, described again (RetryModule), in place of its old one.
    void ReplaceModuleRecord(LONG index, ModuleRecord* record);
    bool AppendLibrary(PluginLibrary* library);
    // Room for one more module in the list, so that adding it cannot fail.
    bool ReserveModule();
    LONG ModuleCount();
    // Appends entry to the registry and its index: its registry position, or -1 (no memory).
    LONG AddEntry(PluginEntry* entry);
    // Whether the registry entries of a module loaded here are records, in order (with their plugin indexes).
    bool EntriesMatch(const ModuleRecord& module, const CachedRecord* records);
    // A rescan: visit(module, index) for each module listed before it, under the lock.
    template <typename Visit>
    void VisitKnownModules(Visit visit) {
        WBASELIB::WAutoLock hold(&m_lock);
        for (int m = 0; m < m_summary.firstModule; ++m) {
            visit(*m_modules.At(m), m);
        }
    }
    // The cache entries outside the scan's root, kept for every later write; how many.
    template <typename Keep>
    int KeepOtherRoots(Keep keep) {
        WBASELIB::WAutoLock hold(&m_lock);
        return keep(&m_otherRoots);
    }
    // The outermost scan's progress function is entered (true) or left on the calling thread.
    void InProgressFunction(bool inside) { m_progressThread = inside ? GetCurrentThreadId() : 0; }
    // What the outermost scan did as a whole, once it ended.
    void EndSummary(const ScanSummary& ended);
    // Writes the cache from the module list; false, with a line when tell
    // (and the system's error in error, when not null), when it cannot.
    // unsettled: while a scan runs, the file it read; its entries of modules
    // the scan has not settled yet are written back as they were, unless
    // landed (count of them) holds a newer entry for the module: the entries
    // of answers in for modules whose turn has not come.
    // flush: whether the file is on disk when this returns (see ReplaceFileWith).
    bool WriteCache(DWORD* error = nullptr, bool tell = true, const CacheImage* unsettled = nullptr,
                    const CachedModule* const* landed = nullptr, int landedCount = 0, bool flush = true);

    // ---- a first use's side
    // The deferred module of library: S_OK with what to load filled;
    // S_FALSE when another thread loaded it first; else why it cannot be.
    HRESULT TakeDeferred(const PluginLibrary* library, DeferredModule* deferred);
    // The first use's result: on success the records get their functions;
    // otherwise the module is refused for reason (a changed module's entry
    // leaves the cache: true when the file is to be written again).
    bool SettleFirstUse(const PluginLibrary* library, HRESULT result, ModuleReason reason,
                        const DeferredModule& deferred, const AVPluginInfo* infos);

protected:
    ~ManagerState() = default;

    // Called only with the lock held.
    ModuleRecord* FindModuleRecord(const PluginLibrary* library);
    bool RegisterEntry(PluginEntry* entry);
    // The cache's content from the module list and the registry.
    void FillCache(CacheWriter& writer);
    // The entries of unsettled that no module of the list and no other root's entry stands for.
    void KeepUnsettled(CacheWriter& writer, const CacheImage& unsettled, const CachedModule* const* landed,
                       int landedCount) const;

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

private:
    friend class CallGate;
    std::atomic<DWORD> m_progressThread{0};  // the thread in a scan's progress function, or 0
    // Held by a scan that loads module by module (ScanSettings::LoadsPerModule)
    // for its whole run, so that two of this manager's scans never overlap; a
    // default scan holds the module-wide scan lock instead, as loading always did.
    WBASELIB::WLock m_scanning;
};

}  // namespace AVPluginManager

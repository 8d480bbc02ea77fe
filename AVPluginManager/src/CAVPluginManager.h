// The plugin manager component.
//
// It owns three collections, all guarded by one recursive lock: the registry
// of plugin records (only appended, by InitPlugins, until destruction), the
// live-instance list of wrappers it handed out (oldest first), and the
// library list of modules it keeps loaded (in load order).
//
// Rules that no single function shows:
// - A plugin is found by identifier as the first record in registry order
//   that carries it; later records with the same identifier are listed but
//   never instantiated, and only the first one is counted. The registry
//   index holds exactly those first records, so the lookup costs the same at
//   any registry size; a record is registered only once it is in both.
// - The live instances are found again by address in constant time, and a
//   pointer the manager never handed out is only compared (LiveInstances.h).
// - Interface operations hold the lock for their whole run, including calls
//   into a plugin's create and destroy functions. Loading holds it only
//   around each single append, never while a module loads or runs.
// - Destruction ends every live instance (oldest first) before any module is
//   unloaded, then unloads modules in load order, then writes its last line.
// - With the registry cache (IAVPluginManager2), a module may be registered
//   from its cache entry without being loaded (ModuleScan.cpp). Its records
//   then carry no functions until CreatePlugin loads the module; loading
//   takes the module-wide scan lock first, so CreatePlugin lets go of the
//   manager's lock before it and a caller already holding it only tries.
#pragma once

#include "AVPluginManager/IAVPluginManager2.h"
#include "BaseLib/WLock.h"
#include "CacheFile.h"
#include "CAVPluginWrap.h"
#include "FrameworkSdk/CFrameUnknown.h"
#include "LiveInstances.h"
#include "ModuleStatus.h"
#include "OwnerList.h"
#include "PluginRecords.h"
#include "RegistryIndex.h"
#include "ScanOptions.h"

namespace AVPluginManager {

class CacheScan;
class ProbeClient;

class CAVPluginManager : public IAVPluginManager2, public FRAMEWORKSDK::CFrameUnknown {
public:
    // The component table's creation function: the new manager's
    // INonDelegatingUnknown with a count of 0, or null.
    static void* STDMETHODCALLTYPE CreateObject(IUnknown* outer, IUnknown* host, HRESULT* result);

    CAVPluginManager(IUnknown* outer, IUnknown* host, HRESULT* result);
    ~CAVPluginManager() override;

    // IUnknown: answered by the owner (the outer object inside an aggregate).
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAVPluginManager
    HRESULT STDMETHODCALLTYPE InitPlugins(const WCHAR* path) override;
    LONG STDMETHODCALLTYPE GetPluginCount() override;
    HRESULT STDMETHODCALLTYPE GetPluginInfo(LONG index, AVPluginDesc* desc) override;
    HRESULT STDMETHODCALLTYPE CreatePlugin(const GUID* id, AVPluginArg param, IAVPlugin** ppPlugin) override;
    HRESULT STDMETHODCALLTYPE ReleasePlugin(IAVPlugin* pPlugin) override;

    // IAVPluginManager2
    HRESULT STDMETHODCALLTYPE SetScanOptions(const AVScanOptions* options) override;
    LONG STDMETHODCALLTYPE GetModuleCount() override;
    HRESULT STDMETHODCALLTYPE GetModuleStatus(LONG index, AVModuleStatus* status) override;

private:
    // Tests call the loading member and read the collections through it.
    friend class ManagerTestPeer;
    // Starts and ends each scan's module list and cache.
    friend class ScanRun;

    // Loading, called by InitPlugins: Scan is its visitor of the walk of the
    // root (PluginFolderWalk.h), which offers each candidate module, by its
    // path, to ScanModule; whether the module was kept shows in the
    // library list.
    class Scan;
    void TryLoadPluginDll(const WCHAR* path);
    // The same, noting in record (when not null) what became of the module.
    void TryLoadPluginDll(const WCHAR* path, ModuleRecord* record);

    // The per-module step of a scan: the module loaded as TryLoadPluginDll
    // does, or, with the cache, registered from its current entry or
    // remembered as refused. Its outcome joins the module list.
    void ScanModule(const WCHAR* path);
    void ScanModuleWithCache(const WCHAR* path, ModuleRecord* record);
    // The step's way of loading a module now: its folder made current, the
    // crash mark naming it around TryLoadPluginDll. Another way of learning
    // a module's records (a probe in another process) stands beside it.
    void LoadMarked(CacheScan* scan, const WCHAR* path, ModuleRecord* record);
    // Registers a module's records from its current cache entry (or from
    // the isolated probe's answer, fromProbe), unloaded, under its path on disk.
    void RegisterDeferred(const struct CachedModule& cached, const WCHAR* path, ModuleRecord* record,
                          bool fromProbe = false);
    // A module a host died loading once (SuspectScan.cpp): probed when a
    // probe is at hand, else to be loaded once more. True when it is to be
    // loaded here now; false when settled.
    bool ScanSuspect(CacheScan* scan, const WCHAR* path, ModuleRecord* record);
    // With AVSCAN_ISOLATE: the module described by the probe first. True
    // when it described itself validly and is to be loaded here now; false
    // when it is settled (refused, crashed, hung, or deferred from the answer).
    bool ProbeModule(const WCHAR* path, ModuleRecord* record);
    // Whether a module just loaded described what its entry holds.
    bool MatchesEntry(const ModuleRecord& record, const struct CachedModule& cached);

    // One folder of a scan with the cache: made current only before the
    // first module in it is loaded, and its caller's directory restored after.
    void VisitFolderWithCache(const WCHAR* folder, class FolderCandidates& candidates);
    bool EnterScannedFolder(CacheScan* scan);

    // The cache's part of InitPlugins, around the scan.
    void ReadCache(CacheScan* scan);
    void TakeCrashMarks(CacheScan* scan);
    void EndCacheScan(CacheScan* scan);
    // Writes the cache from the module list; false, with a line, when it cannot.
    bool WriteCache();

    // Loads a deferred module for CreatePlugin; nested: this thread held the
    // manager's lock already, so the scan lock is only tried.
    HRESULT LoadOnUse(PluginLibrary* library, bool nested);
    HRESULT LoadOnUseLocked(PluginLibrary* library);

    // Appends a scan's record of one module to the list (takes the lock).
    void AddModuleRecord(ModuleRecord* record);

    // Called only with the lock held.
    ModuleRecord* FindModuleRecord(const PluginLibrary* library);
    HRESULT CreateFromEntry(PluginEntry* entry, AVPluginArg param, IAVPlugin** ppPlugin);
    PluginEntry* FindPluginEntry(const GUID& id);
    void DropInstanceCount(const GUID& id);

    // The destructor's two steps, each under the lock.
    void ReleaseAllPlugins();
    void UnloadAllPlugins();

    // Appends entry to the registry and its index, or to neither (no memory).
    bool RegisterEntry(PluginEntry* entry);

    WBASELIB::WLock m_lock;
    OwnerList<PluginEntry> m_registry;
    RegistryIndex m_registryIndex;
    LiveInstances m_instances;
    OwnerList<PluginLibrary> m_libraries;
    // What the last scan met, in scan order; guarded by the lock.
    OwnerList<ModuleRecord> m_modules;
    ScanSettings m_options;
    LONG m_scanDepth = 0;              // InitPlugins calls running on this manager
    CacheScan* m_cacheScan = nullptr;  // the running scan's cache, when it has one
    ProbeClient* m_probe = nullptr;    // the running scan's isolated probe, with AVSCAN_ISOLATE
    bool m_isolating = false;          // the running scan has AVSCAN_ISOLATE
    // Cache entries of modules outside the last scan's root, written back at
    // every write of the file; used under the scan lock.
    CacheImage m_otherRoots;
};

}  // namespace AVPluginManager

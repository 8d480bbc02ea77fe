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
//   without being loaded (scan/Scan.h). Its records then carry no functions
//   until CreatePlugin loads the module (scan/FirstUse.h); loading takes the
//   module-wide scan lock first, so CreatePlugin lets go of the manager's
//   lock before it and a caller already holding it only tries.
// - Scans run as a Scan object (scan/Scan.h), which owns everything a scan
//   needs; the manager keeps what outlives a scan: the registry, the live
//   instances, the library list and the module list.
#pragma once

#include "AVPluginManager/IAVPluginManager3.h"
#include "BaseLib/WLock.h"
#include "manager/CAVPluginWrap.h"
#include "FrameworkSdk/CFrameUnknown.h"
#include "manager/LiveInstances.h"
#include "manager/ModuleStatus.h"
#include "OwnerList.h"
#include "describe/PluginRecords.h"
#include "manager/RegistryIndex.h"
#include "manager/ScanSummary.h"
#include "scan/ScanOptions.h"

namespace AVPluginManager {

class Scan;
class FirstUse;
class CacheWriter;
class LoadNotes;

class CAVPluginManager : public IAVPluginManager3, public FRAMEWORKSDK::CFrameUnknown {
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

    // IAVPluginManager3
    HRESULT STDMETHODCALLTYPE CancelScan() override;
    HRESULT STDMETHODCALLTYPE GetScanResult(AVScanResult* result) override;
    HRESULT STDMETHODCALLTYPE Rescan() override;
    HRESULT STDMETHODCALLTYPE RetryModule(LONG index) override;

private:
    // Tests call the loading member and read the collections through it.
    friend class ManagerTestPeer;
    // A scan and a first use work on the collections below.
    friend class Scan;
    friend class FirstUse;
    friend class HostRecords;

    // Loads one module as a scan's walk offers it, by its path; whether the
    // module was kept shows in the library list.
    void TryLoadPluginDll(const WCHAR* path);

    // Appends one more module of the running scan to the module list, or a library (either takes the lock).
    void AddModuleRecord(ModuleRecord* record);
    bool AppendLibrary(PluginLibrary* library);
    // Registers an entry of a module loaded here, noting it in notes (takes the lock).
    bool RegisterLoadedEntry(PluginEntry* entry, LONG index, LoadNotes& notes);
    // Writes the cache from the module list; false, with a line (and the
    // system's error in error, when not null), when it cannot.
    bool WriteCache(DWORD* error = nullptr, bool tell = true);

    // Called only with the lock held.
    ModuleRecord* FindModuleRecord(const PluginLibrary* library);
    HRESULT CreateFromEntry(PluginEntry* entry, AVPluginArg param, IAVPlugin** ppPlugin);
    PluginEntry* FindPluginEntry(const GUID& id);
    void DropInstanceCount(const GUID& id);
    // Appends entry to the registry and its index, or to neither (no memory).
    bool RegisterEntry(PluginEntry* entry);
    // The cache's content from the module list and the registry.
    void FillCache(CacheWriter& writer);

    // The destructor's two steps, each under the lock.
    void ReleaseAllPlugins();
    void UnloadAllPlugins();

    // One item of a list read by index under the lock: E_INVALIDARG out of range.
    template <typename T, typename Read>
    HRESULT ReadAt(const OwnerList<T>& list, LONG index, Read read) {
        WBASELIB::WAutoLock hold(&m_lock);
        if (index < 0 || index >= list.Count()) {
            return E_INVALIDARG;
        }
        read(*list.At(index));
        return S_OK;
    }
    template <typename T>
    LONG CountOf(const OwnerList<T>& list) {
        WBASELIB::WAutoLock hold(&m_lock);
        return list.Count();
    }

    WBASELIB::WLock m_lock;
    OwnerList<PluginEntry> m_registry;
    RegistryIndex m_registryIndex;
    LiveInstances m_instances;
    OwnerList<PluginLibrary> m_libraries;
    // What the last scan met, in scan order; guarded by the lock.
    OwnerList<ModuleRecord> m_modules;
    ScanSettings m_options;
    Scan* m_scan = nullptr;  // the scan running on this manager (the innermost one), guarded by the lock
    ScanSummary m_summary;   // what the last scan did as a whole, guarded by the lock
    WCHAR m_root[MAX_PATH] = {};  // the root the first scan walked, for Rescan; guarded by the lock
    // Held by a scan with the cache or the probe for its whole run, so that
    // two of this manager's scans never overlap; a default scan holds the
    // module-wide scan lock instead, as loading always did.
    WBASELIB::WLock m_scanning;
};

}  // namespace AVPluginManager

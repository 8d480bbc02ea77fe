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
// - A scan with a progress function holds a reference to the manager's owner
//   (the outer object inside an aggregate) for its whole call, so a host that
//   lets go of its last one from that function destroys the manager only
//   when InitPlugins or Rescan returns.
// - Scans run as a Scan object (scan/Scan.h), which owns everything a scan
//   needs and works on what outlives it (registry/ManagerState.h: the
//   registry, the library list and the module list); the manager adds the
//   live instances and its interfaces.
#pragma once

#include "AVPluginManager/IAVPluginManager3.h"
#include "BaseLib/WLock.h"
#include "manager/CAVPluginWrap.h"
#include "FrameworkSdk/CFrameUnknown.h"
#include "manager/LiveInstances.h"
#include "registry/ManagerState.h"

namespace AVPluginManager {

class CAVPluginManager : public IAVPluginManager3, public FRAMEWORKSDK::CFrameUnknown, private ManagerState {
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

    // Loads one module as a scan's walk offers it, by its path; whether the
    // module was kept shows in the library list.
    void TryLoadPluginDll(const WCHAR* path);

    // Called only with the lock held.
    HRESULT CreateFromEntry(PluginEntry* entry, AVPluginArg param, IAVPlugin** ppPlugin);
    PluginEntry* FindPluginEntry(const GUID& id);
    void DropInstanceCount(const GUID& id);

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

    LiveInstances m_instances;
};

}  // namespace AVPluginManager

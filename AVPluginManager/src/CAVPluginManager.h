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
#pragma once

#include "AVPluginManager/IAVPluginManager.h"
#include "BaseLib/WLock.h"
#include "CAVPluginWrap.h"
#include "FrameworkSdk/CFrameUnknown.h"
#include "LiveInstances.h"
#include "OwnerList.h"
#include "PluginRecords.h"
#include "RegistryIndex.h"

namespace AVPluginManager {

class CAVPluginManager : public IAVPluginManager, public FRAMEWORKSDK::CFrameUnknown {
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

private:
    // Tests call the loading member and read the collections through it.
    friend class ManagerTestPeer;

    // Loading, called by InitPlugins: Scan is its visitor of the walk of the
    // root (PluginFolderWalk.h), which offers each candidate module, by its
    // path, to TryLoadPluginDll; whether the module was kept shows in the
    // library list.
    class Scan;
    void TryLoadPluginDll(const WCHAR* path);

    // Called only with the lock held.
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
};

}  // namespace AVPluginManager

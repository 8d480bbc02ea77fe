/*
 * Keeps the registry of plugin entries and the live instances made from them, behind a COM object
 * that can be aggregated. CreatePlugin looks an entry up by GUID, has its module loaded first if
 * the entry has no create function yet, and wraps the new handle; ReleasePlugin takes the wrapper
 * back and ends the instance. The public plugin methods hold m_lock while they use these lists.
 * Teardown goes from instances to index, entries and modules, because each stage depends on what
 * the later ones free.
 */
#include "CAVPluginManager.h"

#include <cstring>
#include <new>

#include "ModuleLog.h"

using FRAMEWORKSDK::HandOutInterface;
using FRAMEWORKSDK::SameGuid;
using WBASELIB::WAutoLock;

namespace AVPluginManager {

void* STDMETHODCALLTYPE CAVPluginManager::CreateObject(IUnknown* outer, IUnknown* host, HRESULT* result) {
    if (result == nullptr) {
        return nullptr;
    }
    CAVPluginManager* manager = new (std::nothrow) CAVPluginManager(outer, host, result);
    if (manager == nullptr) {
        return nullptr;
    }
    // Hands out the non-delegating IUnknown, which an aggregating outer object needs to control
    // this object's own lifetime; the AddRef and Release of the plugin interfaces go to the owner
    // instead.
    return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(manager);
}

CAVPluginManager::CAVPluginManager(IUnknown* outer, IUnknown* host, HRESULT* result)
    : CFrameUnknown(L"VideoDevice", outer, host) {
    LogLine(LogLines::kConstruction);
    *result = S_OK;
}

CAVPluginManager::~CAVPluginManager() {
    // Instances end while their modules are still loaded, since pfnDestroy is code inside those
    // modules.
    ReleaseAllPlugins();
    UnloadAllPlugins();
    LogLine(LogLines::kDestruction);
}

HRESULT STDMETHODCALLTYPE CAVPluginManager::QueryInterface(REFIID riid, void** ppv) {
    return GetOwner()->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CAVPluginManager::AddRef() { return GetOwner()->AddRef(); }

ULONG STDMETHODCALLTYPE CAVPluginManager::Release() { return GetOwner()->Release(); }

HRESULT STDMETHODCALLTYPE CAVPluginManager::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (SameGuid(riid, IID_IAVPluginManager)) {
        return HandOutInterface(static_cast<IAVPluginManager*>(this), ppv);
    }
    if (SameGuid(riid, IID_IAVPluginManager2)) {
        return HandOutInterface(static_cast<IAVPluginManager2*>(this), ppv);
    }
    return CFrameUnknown::NonDelegatingQueryInterface(riid, ppv);
}

LONG STDMETHODCALLTYPE CAVPluginManager::GetPluginCount() {
    WAutoLock hold(&m_lock);
    return m_registry.Count();
}

HRESULT STDMETHODCALLTYPE CAVPluginManager::GetPluginInfo(LONG index, AVPluginDesc* desc) {
    if (desc == nullptr) {
        return E_POINTER;
    }
    WAutoLock hold(&m_lock);
    if (index < 0 || index >= m_registry.Count()) {
        return E_INVALIDARG;
    }
    std::memcpy(desc, &m_registry.At(index)->info.desc, sizeof(AVPluginDesc));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginManager::CreatePlugin(const GUID* id, AVPluginArg param, IAVPlugin** ppPlugin) {
    if (id == nullptr || ppPlugin == nullptr) {
        return E_POINTER;
    }
    // A caller that holds the lock already (a plugin function calling back)
    // cannot let go of it to load a deferred module.
    bool nested = m_lock.HeldByThisThread();
    // After a successful load the search starts again from the GUID: the entry was found under a
    // hold of the lock that has since ended, and its create function has to be read afresh.
    for (;;) {
        PluginLibrary* deferred = nullptr;
        {
            WAutoLock hold(&m_lock);
            PluginEntry* entry = FindPluginEntry(*id);
            if (entry == nullptr) {
                return E_NOINTERFACE;
            }
            if (entry->info.pfnCreate != nullptr) {
                return CreateFromEntry(entry, param, ppPlugin);
            }
            // Registered from the cache: its module is loaded now, or was
            // refused at an earlier first use.
            ModuleRecord* module = FindModuleRecord(entry->library);
            // The entry has no create function, yet its module is not waiting to be loaded. A
            // failure stored in the module's record is returned as it is; a missing record or a
            // detail that is not a failure gives E_FAIL.
            if (module == nullptr || module->state != AVMODULE_DEFERRED) {
                return module != nullptr && FAILED(module->detail) ? module->detail : E_FAIL;
            }
            deferred = entry->library;
        }
        // Runs after the block above has ended, so this call's own hold on the lock is gone before
        // the module loads.
        HRESULT hr = LoadOnUse(deferred, nested);
        if (FAILED(hr)) {
            return hr;
        }
    }
}

HRESULT CAVPluginManager::CreateFromEntry(PluginEntry* entry, AVPluginArg param, IAVPlugin** ppPlugin) {
    // Without AVPF_MULTI_INSTANCE a plugin has one live instance at most: a count of 0 passes, and
    // a count of 1 is refused until ReleasePlugin lowers it.
    if ((entry->info.desc.flags & AVPF_MULTI_INSTANCE) == 0 && entry->instanceCount > 0) {
        return E_FAIL;
    }
    AVPluginHandle handle = entry->info.pfnCreate(GetHost(), param);
    if (handle == 0) {
        return E_UNEXPECTED;
    }
    CAVPluginWrap* wrapper = new (std::nothrow) CAVPluginWrap(*entry, handle);
    if (wrapper == nullptr) {
        // No wrapper exists to own the handle, so it is ended directly.
        entry->info.pfnDestroy(handle);
        return E_OUTOFMEMORY;
    }
    if (!m_instances.Add(wrapper)) {
        delete wrapper;  // ends the instance through pfnDestroy
        return E_OUTOFMEMORY;
    }
    // Raised only once the wrapper is in the list, so the failures above have no count to undo.
    ++entry->instanceCount;
    *ppPlugin = wrapper;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginManager::ReleasePlugin(IAVPlugin* pPlugin) {
    if (pPlugin == nullptr) {
        return E_POINTER;
    }
    WAutoLock hold(&m_lock);
    // Only compared: a pointer this manager never handed out is not read.
    std::unique_ptr<CAVPluginWrap> wrapper = m_instances.Take(pPlugin);
    // A pointer that is not in the list, such as one released before, changes nothing and still
    // gets S_OK. For a known one the id is read before reset() deletes the wrapper that holds it.
    if (wrapper) {
        DropInstanceCount(wrapper->PluginId());
        wrapper.reset();  // ends the instance
    }
    return S_OK;
}

PluginEntry* CAVPluginManager::FindPluginEntry(const GUID& id) { return m_registryIndex.Find(id); }

void CAVPluginManager::DropInstanceCount(const GUID& id) {
    PluginEntry* entry = FindPluginEntry(id);
    if (entry != nullptr && entry->instanceCount > 0) {
        --entry->instanceCount;
    }
}

bool CAVPluginManager::RegisterEntry(PluginEntry* entry) {
    if (!m_registry.Append(entry)) {
        return false;
    }
    // An entry is in both the registry and the index or in neither, so a failed index insert takes
    // the append back.
    if (!m_registryIndex.Add(entry)) {
        m_registry.ForgetLast();  // the caller keeps the entry
        return false;
    }
    return true;
}

void CAVPluginManager::ReleaseAllPlugins() {
    WAutoLock hold(&m_lock);
    while (!m_instances.Empty()) {
        CAVPluginWrap* oldest = m_instances.Oldest();
        // Comes before Delete, because the id is read from the wrapper.
        DropInstanceCount(oldest->PluginId());
        m_instances.Delete(oldest);
    }
}

void CAVPluginManager::UnloadAllPlugins() {
    WAutoLock hold(&m_lock);
    // The index goes first because it refers to entries the registry is about to delete. The
    // entries go before the libraries because they hold function pointers into those modules.
    m_registryIndex.Clear();
    m_registry.DeleteAll();
    // Deleting a library record frees its module; modules go in load order.
    m_libraries.DeleteAll();
}

}  // namespace AVPluginManager

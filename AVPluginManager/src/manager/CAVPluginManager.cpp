#include "manager/CAVPluginManager.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "ModuleLog.h"
#include "scan/FirstUse.h"
#include "scan/Scan.h"
#include "scan/CallGate.h"
#include "scan/ScanRoot.h"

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
    return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(manager);
}

CAVPluginManager::CAVPluginManager(IUnknown* outer, IUnknown* host, HRESULT* result)
    : CFrameUnknown(L"VideoDevice", outer, host) {
    LogLine(LogLines::kConstruction);
    *result = S_OK;
}

CAVPluginManager::~CAVPluginManager() {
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
    if (SameGuid(riid, IID_IAVPluginManager3)) {
        return HandOutInterface(static_cast<IAVPluginManager3*>(this), ppv);
    }
    return CFrameUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------- scanning

namespace {

// A reference to the manager's owner (the outer object inside an aggregate)
// held for a scan with a progress function, which may release the host's
// last one: the manager then goes when the scan's call returns, not under
// it. Declared before anything the call unlocks or ends, so the release is
// the call's last touch of the manager. Without a progress function nothing
// of the host runs during a scan, and the default mode makes no such call.
class ScanReference {
public:
    explicit ScanReference(IUnknown* owner) : m_owner(owner) {
        if (m_owner != nullptr) {
            m_owner->AddRef();
        }
    }
    ~ScanReference() {
        if (m_owner != nullptr) {
            m_owner->Release();
        }
    }
    ScanReference(const ScanReference&) = delete;
    ScanReference& operator=(const ScanReference&) = delete;

private:
    IUnknown* m_owner;
};

}  // namespace

HRESULT STDMETHODCALLTYPE CAVPluginManager::InitPlugins(const WCHAR* path) {
    ScanReference kept(Options().progress != nullptr ? GetOwner() : nullptr);
    CallGate gate(*this, CallGate::Call::Init);
    if (FAILED(gate.Result())) {
        return gate.Result();
    }
    if (gate.Initialized()) {
        LogLine(LogLines::kAlreadyInitialized);
        return S_OK;
    }
    Scan* outer;
    {
        WAutoLock hold(&m_lock);
        outer = m_scan;
    }
    Scan scan(*this, outer);  // the module list starts afresh; the cache is read and written around it
    PathBuffer root;
    if (ResolveScanRoot(path, &root)) {
        LogLine(LogLines::kPluginPath, root.Text());
        if (outer == nullptr) {
            KeepRoot(root.Text());
        }
        scan.Run(root.Text());
    }
    return S_OK;
}

void CAVPluginManager::TryLoadPluginDll(const WCHAR* path) { LoadIntoHost(*this, path, nullptr); }

HRESULT STDMETHODCALLTYPE CAVPluginManager::SetScanOptions(const AVScanOptions* options) {
    ScanSettings settings;
    HRESULT hr = ReadScanOptions(options, &settings);
    if (FAILED(hr)) {
        return hr;
    }
    WAutoLock hold(&m_lock);
    if (!m_registry.Empty() || m_scan != nullptr) {
        return E_UNEXPECTED;
    }
    m_options = settings;
    return S_OK;
}

// ---------------------------------------------------------------- what a host reads

LONG STDMETHODCALLTYPE CAVPluginManager::GetPluginCount() { return CountOf(m_registry); }

HRESULT STDMETHODCALLTYPE CAVPluginManager::GetPluginInfo(LONG index, AVPluginDesc* desc) {
    if (desc == nullptr) {
        return E_POINTER;
    }
    return ReadAt(m_registry, index, [desc](const PluginEntry& entry) {
        std::memcpy(desc, &entry.info.desc, sizeof(AVPluginDesc));
    });
}

LONG STDMETHODCALLTYPE CAVPluginManager::GetModuleCount() { return CountOf(m_modules); }

HRESULT STDMETHODCALLTYPE CAVPluginManager::GetModuleStatus(LONG index, AVModuleStatus* status) {
    if (status == nullptr) {
        return E_POINTER;
    }
    if (status->cbSize != sizeof(AVModuleStatus)) {
        return E_INVALIDARG;
    }
    return ReadAt(m_modules, index, [status](const ModuleRecord& record) { FillModuleStatus(record, status); });
}

// ---------------------------------------------------------------- the third interface

HRESULT STDMETHODCALLTYPE CAVPluginManager::CancelScan() {
    WAutoLock hold(&m_lock);
    if (m_scan == nullptr) {
        return S_FALSE;
    }
    // Every scan of the chain: one entered again from a plugin and the one around it.
    for (Scan* scan = m_scan; scan != nullptr; scan = scan->Outer()) {
        scan->RequestCancel();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginManager::GetScanResult(AVScanResult* result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    if (result->cbSize != sizeof(AVScanResult)) {
        return E_INVALIDARG;
    }
    WAutoLock hold(&m_lock);
    if (!m_summary.any) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    FillScanResult(m_summary, m_modules, result);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginManager::Rescan() {
    ScanReference kept(Options().progress != nullptr ? GetOwner() : nullptr);
    CallGate gate(*this, CallGate::Call::Rescan);
    if (FAILED(gate.Result())) {
        return gate.Result();
    }
    WCHAR root[MAX_PATH];
    {
        WAutoLock hold(&m_lock);
        std::wmemcpy(root, m_root, MAX_PATH);
    }
    Scan scan(*this, nullptr, true);  // the module list stays; only what it lacks is handled
    LogLine(LogLines::kPluginPath, root);
    scan.Run(root);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginManager::RetryModule(LONG index) {
    CallGate gate(*this, CallGate::Call::Retry);
    if (FAILED(gate.Result())) {
        return gate.Result();
    }
    {
        WAutoLock hold(&m_lock);
        if (index < 0 || index >= m_modules.Count()) {
            return E_INVALIDARG;
        }
        ModuleRecord& module = *m_modules.At(index);
        const bool hostSkipped = module.state == AVMODULE_SKIPPED && (module.flags & AVMODULEF_HOST_SKIPPED) != 0;
        // Remembered: the cache is on and the file holds this module's entry.
        const bool remembered = m_options.Cache() && module.identified && module.KeepsEntry() &&
                                (module.state != AVMODULE_SKIPPED || hostSkipped);
        // Not registered, and not loaded here: a rescan can describe it again. A module
        // loaded here stays loaded until the manager goes, and loading it again gives it back.
        const bool failed = module.state == AVMODULE_REFUSED || module.state == AVMODULE_CRASHED ||
                            module.state == AVMODULE_HUNG || hostSkipped;
        const bool mark = failed && module.library == nullptr && !module.retry;
        if (!remembered && !mark) {
            return S_FALSE;
        }
        module.retry = module.retry || mark;
        if (!remembered) {
            return S_OK;
        }
        module.Forget();
    }
    WriteCache();  // without it; a file that cannot be written has its line
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginManager::CreatePlugin(const GUID* id, AVPluginArg param, IAVPlugin** ppPlugin) {
    if (id == nullptr || ppPlugin == nullptr) {
        return E_POINTER;
    }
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
            if (module == nullptr || module->state != AVMODULE_DEFERRED) {
                return module != nullptr && FAILED(module->detail) ? module->detail : E_FAIL;
            }
            deferred = entry->library;
        }
        HRESULT hr = FirstUse::Load(*this, deferred);
        if (FAILED(hr)) {
            return hr;
        }
    }
}

HRESULT CAVPluginManager::CreateFromEntry(PluginEntry* entry, AVPluginArg param, IAVPlugin** ppPlugin) {
    if ((entry->info.desc.flags & AVPF_MULTI_INSTANCE) == 0 && entry->instanceCount > 0) {
        return E_FAIL;
    }
    AVPluginHandle handle = entry->info.pfnCreate(GetHost(), param);
    if (handle == 0) {
        return E_UNEXPECTED;
    }
    CAVPluginWrap* wrapper = new (std::nothrow) CAVPluginWrap(*entry, handle);
    if (wrapper == nullptr) {
        entry->info.pfnDestroy(handle);
        return E_OUTOFMEMORY;
    }
    if (!m_instances.Add(wrapper)) {
        delete wrapper;  // ends the instance through pfnDestroy
        return E_OUTOFMEMORY;
    }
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

void CAVPluginManager::ReleaseAllPlugins() {
    WAutoLock hold(&m_lock);
    while (!m_instances.Empty()) {
        CAVPluginWrap* oldest = m_instances.Oldest();
        DropInstanceCount(oldest->PluginId());
        m_instances.Delete(oldest);
    }
}

void CAVPluginManager::UnloadAllPlugins() {
    WAutoLock hold(&m_lock);
    m_registryIndex.Clear();
    m_registry.DeleteAll();
    // Deleting a library record frees its module; modules go in load order.
    m_libraries.DeleteAll();
}

}  // namespace AVPluginManager

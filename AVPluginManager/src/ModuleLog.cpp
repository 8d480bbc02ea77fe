#include "ModuleLog.h"

#include "BaseLib/WLock.h"

namespace AVPluginManager {

ILog* ModuleLog = nullptr;

// Serialises first bindings so that two racing creations bind one log and
// lose no reference. Readers of ModuleLog never take it.
static WBASELIB::WLock g_bindLock;

// The pointer as the Interlocked operations take it.
static PVOID volatile* ModuleLogSlot() { return reinterpret_cast<PVOID volatile*>(&ModuleLog); }

// A compare-exchange that changes nothing reads the pointer with a full barrier.
ILog* CurrentModuleLog() {
    return static_cast<ILog*>(InterlockedCompareExchangePointer(ModuleLogSlot(), nullptr, nullptr));
}

HRESULT BindModuleLog(IUnknown* host, const WCHAR* name) {
    if (CurrentModuleLog() != nullptr) {
        return S_OK;
    }
    if (host == nullptr || name == nullptr) {
        return E_FAIL;
    }
    WBASELIB::WAutoLock hold(&g_bindLock);
    if (CurrentModuleLog() != nullptr) {
        return S_OK;
    }
    ILogFactory* factory = nullptr;
    HRESULT hr = host->QueryInterface(IID_ILogFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        return hr;
    }
    if (factory == nullptr) {
        return E_FAIL;
    }
    // The host's CreateLog may itself create a component of this module on
    // this thread (the lock is re-entrant), whose binding publishes first: the
    // new log goes into a local and is published only if none is bound yet,
    // else given back.
    ILog* created = nullptr;
    hr = factory->CreateLog(name, MODULE_LOG_DETAIL, MODULE_LOG_TEXT_UNIT, &created);
    factory->Release();
    if (FAILED(hr)) {
        return hr;
    }
    if (created != nullptr && InterlockedCompareExchangePointer(ModuleLogSlot(), created, nullptr) != nullptr) {
        created->Release();
    }
    return S_OK;
}

void ReleaseModuleLog() {
    ILog* log = static_cast<ILog*>(InterlockedExchangePointer(ModuleLogSlot(), nullptr));
    if (log != nullptr) {
        log->Release();
    }
}

}  // namespace AVPluginManager

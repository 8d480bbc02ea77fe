#include "ModuleLog.h"

#include "BaseLib/WLock.h"

namespace AVPluginManager {

ILog* ModuleLog = nullptr;

// Serialises first bindings so that two racing creations bind one log and
// lose no reference. Readers of ModuleLog never take it.
static WBASELIB::WLock g_bindLock;

ILog* CurrentModuleLog() { return __atomic_load_n(&ModuleLog, __ATOMIC_ACQUIRE); }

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
    hr = factory->CreateLog(name, MODULE_LOG_ARG1, MODULE_LOG_ARG2, &created);
    factory->Release();
    if (FAILED(hr)) {
        return hr;
    }
    ILog* unbound = nullptr;
    if (created != nullptr &&
        !__atomic_compare_exchange_n(&ModuleLog, &unbound, created, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        created->Release();
    }
    return S_OK;
}

void ReleaseModuleLog() {
    ILog* log = __atomic_exchange_n(&ModuleLog, nullptr, __ATOMIC_ACQ_REL);
    if (log != nullptr) {
        log->Release();
    }
}

}  // namespace AVPluginManager

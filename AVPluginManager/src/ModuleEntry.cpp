/*
 * Fills a host's function table with pointers to four module functions and creates components on
 * request. Creation runs in one direction: bind the log, search the component table by class id,
 * call the matching entry's factory, then query the new object for the requested interface. The
 * only state used across calls lies outside this code: the bound log and the count of live objects
 * that decides whether the module may unload.
 */
#include "ModuleEntry.h"

#include "ComponentTable.h"
#include "FrameworkSdk/CFrameUnknown.h"
#include "ModuleLog.h"
#include "ThisModule.h"
#include "ModuleText.h"

using FRAMEWORKSDK::INonDelegatingUnknown;

extern "C" HRESULT STDMETHODCALLTYPE ZKDll(ModuleFunctionTable* pTable) {
    if (pTable == nullptr) {
        return E_POINTER;
    }
    // Checked before the first write, so a table of any other size comes back untouched.
    if (pTable->cbSize != MODULE_FUNCTION_TABLE_SIZE) {
        return E_FAIL;
    }
    pTable->pfnGetVersion = &AVPluginManager::ModuleGetVersion;
    pTable->pfnGetComponentTable = &AVPluginManager::ModuleGetComponentTable;
    pTable->pfnCanUnloadNow = &AVPluginManager::ModuleCanUnloadNow;
    pTable->pfnCreateInstance = &AVPluginManager::ModuleCreateInstance;
    return S_OK;
}

namespace AVPluginManager {

HRESULT STDMETHODCALLTYPE ModuleGetVersion(DWORD* pVersion1, DWORD* pVersion2, DWORD* pVersion3) {
    if (pVersion1 != nullptr) {
        *pVersion1 = 0x01000001;
    }
    if (pVersion2 != nullptr) {
        *pVersion2 = 1;
    }
    if (pVersion3 != nullptr) {
        *pVersion3 = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ModuleGetComponentTable(const ComponentTemplate** ppTable, LONG* pEntryCount) {
    if (ppTable != nullptr) {
        *ppTable = ComponentTable;
    }
    if (pEntryCount != nullptr) {
        *pEntryCount = ComponentCount;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ModuleCanUnloadNow() {
    // S_FALSE also passes SUCCEEDED, so a caller has to compare with S_OK to tell the two answers
    // apart.
    return FRAMEWORKSDK::LiveObjectCount != 0 ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE ModuleCreateInstance(const GUID* rclsid, const GUID* riid, IUnknown* outer,
                                               IUnknown* host, void** ppv) {
    // The name is built on every creation, but BindModuleLog uses it only while no log is bound.
    WCHAR logName[MAX_PATH] = L"";
    AnsiToWide("AVPluginManager", logName, MAX_PATH);
    GetModuleTitle(GetThisModule(), logName, MAX_PATH);
    // Creation goes on without a log when the host offers none.
    BindModuleLog(host, logName);

    return CreateComponent(ComponentTable, ComponentCount, rclsid, riid, outer, host, ppv);
}

static const ComponentTemplate* FindComponent(const ComponentTemplate* table, LONG count, const GUID& clsid) {
    for (LONG i = 0; i < count; ++i) {
        const ComponentTemplate& entry = table[i];
        // Skipping entries without a factory lets CreateComponent call pfnCreateObject unchecked;
        // among duplicates the first usable entry wins.
        if (entry.pClsid != nullptr && entry.pfnCreateObject != nullptr &&
            FRAMEWORKSDK::SameGuid(*entry.pClsid, clsid)) {
            return &entry;
        }
    }
    return nullptr;
}

HRESULT CreateComponent(const ComponentTemplate* table, LONG count, const GUID* rclsid, const GUID* riid,
                        IUnknown* outer, IUnknown* host, void** ppv) {
    if (ppv == nullptr || rclsid == nullptr || riid == nullptr) {
        return E_POINTER;
    }
    const ComponentTemplate* entry = FindComponent(table, count, *rclsid);
    if (entry == nullptr) {
        return E_FAIL;
    }
    // Inside an aggregate only the inner object's own unknown may be asked
    // for: any other interface would count its reference on the outer object
    // and leave the new one at 0, destroyed by the release below.
    if (outer != nullptr && !FRAMEWORKSDK::SameGuid(*riid, FRAMEWORKSDK::kIidUnknown)) {
        return CLASS_E_NOAGGREGATION;
    }

    // Starts as a failure: if a factory leaves it unset, a null object yields E_FAIL and a
    // returned object is deleted.
    HRESULT result = E_FAIL;
    INonDelegatingUnknown* object = static_cast<INonDelegatingUnknown*>(entry->pfnCreateObject(outer, host, &result));
    if (object == nullptr) {
        return FAILED(result) ? result : E_OUTOFMEMORY;
    }
    if (FAILED(result)) {
        delete object;
        return result;
    }
    // This temporary reference keeps the object alive during the query. If the query fails, the
    // release below destroys the object; if it succeeds, the caller's reference remains.
    object->NonDelegatingAddRef();
    HRESULT hr = object->NonDelegatingQueryInterface(*riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

}  // namespace AVPluginManager

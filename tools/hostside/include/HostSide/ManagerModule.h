// AVPluginManager.dll loaded as a host framework loads it: LoadLibraryW, then
// the module's ZKDll export fills its function table, whose create function
// makes the plugin manager. What went wrong, if anything, stays readable, so
// a tool can say why and a test can check it.
#pragma once

#include <windows.h>

#include <string>

#include "AVPluginManager/AVComponentModule.h"
#include "AVPluginManager/IAVPluginManager.h"
#include "HostSide/UniqueHandle.h"

namespace hostside {

// Casts an export's address to the function type the caller expects; null
// when the module has no such export.
template <typename Function>
Function ExportAs(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class ManagerModule {
public:
    enum class Failure {
        None,         // loaded, and ZKDll filled the table
        NotLoaded,    // LoadLibraryW failed: LoadError() says why
        NoZKDll,      // the module has no ZKDll export
        ZKDllFailed,  // ZKDll failed: ZKDllResult() says how
    };

    ManagerModule() = default;
    // Loads path; Failure() tells how far it got.
    explicit ManagerModule(const std::wstring& path) { Load(path); }

    ManagerModule(const ManagerModule&) = delete;
    ManagerModule& operator=(const ManagerModule&) = delete;

    // Unloads what is held, then loads path; true when Failure() is None.
    bool Load(const std::wstring& path);
    // Unloads now (going away does it otherwise).
    void Unload();

    Failure LoadFailure() const { return m_failure; }
    // GetLastError() of the failed LoadLibraryW.
    DWORD LoadError() const { return m_loadError; }
    // What ZKDll returned.
    HRESULT ZKDllResult() const { return m_zkdllResult; }

    // The module and its ZKDll export were found (ZKDll may still have failed).
    bool Loaded() const { return m_module.Valid() && m_zkdll != nullptr; }
    HMODULE Handle() const { return m_module.Get(); }
    ZKDllFn ZKDll() const { return m_zkdll; }
    // The table ZKDll filled; all null unless it succeeded.
    const ModuleFunctionTable& Functions() const { return m_table; }
    bool CanCreate() const { return m_table.pfnCreateInstance != nullptr; }

    // A new plugin manager with one reference, created with host as the host
    // object (the log service's provider); null on failure, and *hr (when
    // given) says why: the create function's result, or E_FAIL without one.
    IAVPluginManager* CreateManager(IUnknown* host, HRESULT* hr = nullptr) const;
    // The module's three version words; false when it reports none.
    bool Version(DWORD words[3]) const;

private:
    UniqueModule m_module;
    ZKDllFn m_zkdll = nullptr;
    ModuleFunctionTable m_table = {};
    Failure m_failure = Failure::NotLoaded;
    DWORD m_loadError = 0;
    HRESULT m_zkdllResult = E_FAIL;
};

}  // namespace hostside

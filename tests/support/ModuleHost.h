// A host's view of a built AVPluginManager.dll: loads it from disk, fills the
// module function table through ZKDll and creates components, as a host
// framework does.
#pragma once

#include <windows.h>

#include <string>

#include "AVPluginManager/AVComponentModule.h"
#include "AVPluginManager/IAVPluginManager.h"

namespace testing_support {

class LoadedModule {
public:
    // Loads path; ok() tells whether the module and its ZKDll were found.
    explicit LoadedModule(const std::wstring& path);
    ~LoadedModule();

    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool ok() const { return m_module != nullptr && m_zkdll != nullptr; }
    HMODULE Handle() const { return m_module; }
    ZKDllFn ZKDll() const { return m_zkdll; }
    // The table ZKDll filled (all null if it failed).
    const ModuleFunctionTable& Functions() const { return m_table; }

    // Creates the plugin manager with the given host; null on failure (hr says why).
    IAVPluginManager* CreateManager(IUnknown* host, HRESULT* hr = nullptr);

    // Unloads now (the destructor does it otherwise).
    void Unload();

private:
    HMODULE m_module = nullptr;
    ZKDllFn m_zkdll = nullptr;
    ModuleFunctionTable m_table = {};
};

}  // namespace testing_support

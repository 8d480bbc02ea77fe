/*
 * Loads a plugin manager module in stages and keeps the result of each, so a failure can be
 * explained afterwards. Load starts from Unload's cleared state, and CreateManager and Version
 * work from the table that Load had filled.
 */
#include "HostSide/ManagerModule.h"

namespace hostside {

bool ManagerModule::Load(const std::wstring& path) {
    Unload();
    m_module.Reset(LoadLibraryW(path.c_str()));
    if (!m_module.Valid()) {
        m_loadError = GetLastError();
        m_failure = Failure::NotLoaded;
        return false;
    }
    m_zkdll = ExportAs<ZKDllFn>(m_module.Get(), ZKDLL_EXPORT);
    if (m_zkdll == nullptr) {
        m_failure = Failure::NoZKDll;
        return false;
    }
    m_table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    m_zkdllResult = m_zkdll(&m_table);
    if (FAILED(m_zkdllResult)) {
        // A failing export may have written part of the table; clearing it keeps CanCreate false.
        m_table = ModuleFunctionTable{};
        m_failure = Failure::ZKDllFailed;
        return false;
    }
    m_failure = Failure::None;
    return true;
}

void ManagerModule::Unload() {
    // The table and the export point into the module, so they are cleared before it is freed.
    m_table = ModuleFunctionTable{};
    m_zkdll = nullptr;
    m_module.Reset();
    m_failure = Failure::NotLoaded;
    m_loadError = 0;
    m_zkdllResult = E_FAIL;
}

IAVPluginManager* ManagerModule::CreateManager(IUnknown* host, HRESULT* hr) const {
    void* manager = nullptr;
    HRESULT result = E_FAIL;
    if (CanCreate()) {
        result = m_table.pfnCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, host, &manager);
    }
    // Without a create function this reports the initial E_FAIL.
    if (hr != nullptr) *hr = result;
    return SUCCEEDED(result) ? static_cast<IAVPluginManager*>(manager) : nullptr;
}

bool ManagerModule::Version(DWORD words[3]) const {
    if (m_table.pfnGetVersion == nullptr) return false;
    m_table.pfnGetVersion(&words[0], &words[1], &words[2]);
    return true;
}

}  // namespace hostside

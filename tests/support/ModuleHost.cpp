/*
 * Loads a module from disk, has its ZKDll export fill a function table, and creates managers
 * through that table's create function.
 */
#include "ModuleHost.h"

namespace testing_support {

LoadedModule::LoadedModule(const std::wstring& path) {
    m_module = LoadLibraryW(path.c_str());
    if (m_module == nullptr) return;
    m_zkdll = reinterpret_cast<ZKDllFn>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, ZKDLL_EXPORT)));
    if (m_zkdll == nullptr) return;
    m_table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    // A refused call may have filled part of the table; clearing it makes CreateManager find no
    // create function and answer E_FAIL.
    if (FAILED(m_zkdll(&m_table))) m_table = ModuleFunctionTable{};
}

LoadedModule::~LoadedModule() { Unload(); }

void LoadedModule::Unload() {
    if (m_module != nullptr) {
        FreeLibrary(m_module);
        // Clearing the handle makes a second Unload, such as the destructor's, do nothing; the
        // pointers go too, since their code may now be unmapped.
        m_module = nullptr;
        m_zkdll = nullptr;
        m_table = ModuleFunctionTable{};
    }
}

IAVPluginManager* LoadedModule::CreateManager(IUnknown* host, HRESULT* hr) {
    IAVPluginManager* manager = nullptr;
    HRESULT result = E_FAIL;
    if (m_table.pfnCreateInstance != nullptr) {
        result = m_table.pfnCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, host,
                                           reinterpret_cast<void**>(&manager));
    }
    if (hr != nullptr) *hr = result;
    return SUCCEEDED(result) ? manager : nullptr;
}

}  // namespace testing_support

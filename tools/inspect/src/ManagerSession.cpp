#include "ManagerSession.h"

#include <cstdio>

#include "Explain.h"
#include "HostLog/LogFormat.h"

namespace inspect {

ManagerSession::ManagerSession(hostlog::RecordingLog::Sink sink) : m_log(std::move(sink)) {}

ManagerSession::~ManagerSession() { Close(); }

static std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

bool ManagerSession::Open(const std::wstring& dllPath) {
    std::string shown = hostlog::ToUtf8(dllPath);
    HMODULE module = LoadLibraryW(dllPath.c_str());
    if (module == nullptr) {
        LONG error = static_cast<LONG>(GetLastError());
        m_error = "cannot load the plugin manager " + shown + ": " + ExplainManagerLoad(error, dllPath);
        return false;
    }
    m_module.Reset(module);

    auto zkdll = reinterpret_cast<ZKDllFn>(reinterpret_cast<void*>(GetProcAddress(module, ZKDLL_EXPORT)));
    if (zkdll == nullptr) {
        m_error = shown + " has no ZKDll export: it is not the plugin manager module";
        return false;
    }
    ModuleFunctionTable table = {};
    table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    HRESULT hr = zkdll(&table);
    if (FAILED(hr) || table.pfnCreateInstance == nullptr) {
        m_error = "ZKDll of " + shown + " failed with " + Hex(hr);
        return false;
    }
    if (table.pfnGetVersion != nullptr) table.pfnGetVersion(&m_version[0], &m_version[1], &m_version[2]);
    void* manager = nullptr;
    hr = table.pfnCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, m_log.AsHost(), &manager);
    if (FAILED(hr) || manager == nullptr) {
        m_error = "creating the plugin manager from " + shown + " failed with " + Hex(hr);
        return false;
    }
    m_manager = static_cast<IAVPluginManager*>(manager);
    return true;
}

void ManagerSession::Close() {
    if (m_manager != nullptr) {
        m_manager->Release();
        m_manager = nullptr;
    }
}

}  // namespace inspect

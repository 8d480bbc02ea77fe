/*
 * Loads the plugin manager DLL, creates one manager that writes to the session's own log host, and
 * keeps a sentence about the step that failed. Open goes through load, ZKDll result, version words
 * and creation in that order and stops at the first failure, so Manager() stays null unless all of
 * them succeed. Close may be called early, and the destructor calls it again.
 */
#include "ManagerSession.h"

#include "Explain.h"
#include "HostLog/LogFormat.h"
#include "HostSide/HostText.h"

namespace inspect {

ManagerSession::ManagerSession(hostlog::RecordingLog::Sink sink) : m_log(std::move(sink)) {}

ManagerSession::~ManagerSession() { Close(); }

std::string ModuleLoadError(const hostside::ManagerModule& module, const std::wstring& dllPath) {
    switch (module.LoadFailure()) {
        case hostside::ManagerModule::Failure::NotLoaded:
            return "cannot load the plugin manager " + hostlog::ToUtf8(dllPath) + ": " +
                   ExplainManagerLoad(static_cast<LONG>(module.LoadError()), dllPath);
        case hostside::ManagerModule::Failure::NoZKDll:
            return hostlog::ToUtf8(dllPath) + " has no ZKDll export: it is not the plugin manager module";
        // A failed ZKDll gives no text here: Open asks CanCreate next and words that failure with
        // its result code.
        case hostside::ManagerModule::Failure::ZKDllFailed:
        case hostside::ManagerModule::Failure::None:
            break;
    }
    return std::string();
}

bool ManagerSession::Open(const std::wstring& dllPath) {
    std::string shown = hostlog::ToUtf8(dllPath);
    m_module.Load(dllPath);
    m_error = ModuleLoadError(m_module, dllPath);
    if (!m_error.empty()) return false;
    if (!m_module.CanCreate()) {
        m_error = "ZKDll of " + shown + " failed with " + hostside::Hex(static_cast<DWORD>(m_module.ZKDllResult()));
        return false;
    }
    m_module.Version(m_version);
    // Starts as a failure code, so the message below has one even if CreateManager sets none.
    HRESULT hr = E_FAIL;
    m_manager = m_module.CreateManager(m_log.AsHost(), &hr);
    if (m_manager == nullptr) {
        m_error = "creating the plugin manager from " + shown + " failed with " + hostside::Hex(static_cast<DWORD>(hr));
        return false;
    }
    return true;
}

void ManagerSession::Close() {
    if (m_manager != nullptr) {
        m_manager->Release();
        // Clearing the pointer makes a second Close do nothing, so the destructor cannot release
        // the manager twice.
        m_manager = nullptr;
    }
}

}  // namespace inspect

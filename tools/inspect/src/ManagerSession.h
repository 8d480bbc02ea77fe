// One loaded AVPluginManager.dll and one manager created from it, as a host
// framework makes them: LoadLibraryW, ZKDll, ModuleCreateInstance with a
// host object that answers the log service. Members are declared so that
// they go in the right order: the manager is released before the module is
// unloaded, and the module (which holds the log until it unloads) goes before
// the log host.
#pragma once

#include <windows.h>

#include <string>

#include "HostLog/HostLogService.h"
#include "HostSide/ManagerModule.h"

namespace inspect {

// Why module, loaded from dllPath, is not the plugin manager a host can use:
// the load failed, or it has no ZKDll. Empty when it got that far.
std::string ModuleLoadError(const hostside::ManagerModule& module, const std::wstring& dllPath);

class ManagerSession {
public:
    explicit ManagerSession(hostlog::RecordingLog::Sink sink);
    ~ManagerSession();

    ManagerSession(const ManagerSession&) = delete;
    ManagerSession& operator=(const ManagerSession&) = delete;

    // Loads the DLL and creates the manager; on failure error() says why.
    bool Open(const std::wstring& dllPath);
    const std::string& Error() const { return m_error; }

    IAVPluginManager* Manager() const { return m_manager; }
    const hostlog::LogHost& Log() const { return m_log; }
    // The three version words the module reports.
    const DWORD* Version() const { return m_version; }

    // Releases the manager now, so that its last lines are in the log.
    void Close();

private:
    hostlog::LogHost m_log;
    hostside::ManagerModule m_module;
    IAVPluginManager* m_manager = nullptr;
    DWORD m_version[3] = {};
    std::string m_error;
};

}  // namespace inspect

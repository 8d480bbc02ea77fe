// The module's binding to the host's log service.
//
// The first creation that brings a host with an ILogFactory binds ModuleLog;
// it stays bound until the module is unloaded. Every line is written only while a log
// is bound. Formats are the constants of LogLines.h: names and paths always
// travel as values.
#pragma once

#include <cstddef>

#include "AVPluginManager/AVComponentModule.h"
#include "AVPluginManager/LogLines.h"

namespace AVPluginManager {

// Bound by the first successful BindModuleLog; one reference is held on it.
extern ILog* ModuleLog;

// Binds ModuleLog once, however many threads race here. S_OK when a log is
// bound, E_FAIL for a null host or name, else the factory's failure.
HRESULT BindModuleLog(IUnknown* host, const WCHAR* name);

// Gives the log back when the module is unloaded (not at process end).
void ReleaseModuleLog();

ILog* CurrentModuleLog();

// Writes one line; the format ends with ".\n" and takes %s and %d values.
template <std::size_t N, typename... Values>
void LogLine(const WCHAR (&format)[N], Values... values) {
    ILog* log = CurrentModuleLog();
    if (log != nullptr) {
        log->Trace(format, values...);
    }
}

}  // namespace AVPluginManager

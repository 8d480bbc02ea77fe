// What happened to each module during InitPlugins, read back from the
// manager's log lines. The manager reports every module it tries, in order,
// starting with "TryLoadPluginDll,PluginDll = <path>." and ending with either
// a refusal line or "TryLoadPluginDll Successed"; its registry follows the
// order of the "GetAVPluginInfo <i> success" lines, which is how each
// registered plugin is traced back to the file it came from.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace inspect {

enum class ProblemKind {
    LoadFailed,         // the loader refused the file; error holds the code
    MissingExport,      // one of the two exports was not found
    CountFailed,        // ZKAVPluginGetCount failed or reported no plugin
    InfoFailed,         // ZKAVPluginGetInfo failed for index
    NullFunction,       // the record of index has a null function
    NameNotTerminated,  // the name of index fills its 64 units
    PathTooLong,        // the path does not fit the manager's buffers
};

struct Problem {
    ProblemKind kind;
    LONG index = -1;  // plugin index within the module, where it applies
    LONG error = 0;   // loader error, for LoadFailed
};

struct ModuleReport {
    std::wstring path;
    bool kept = false;  // the manager keeps the module loaded
    std::vector<Problem> problems;
    std::vector<LONG> registered;  // registry positions of its plugins
};

struct Registration {
    size_t module;      // position in LoadReport::modules
    LONG index;         // plugin index within the module
    std::wstring name;  // as the log line printed it
};

struct LoadReport {
    std::wstring root;                        // the root the manager scanned
    std::vector<ModuleReport> modules;        // in the order the manager tried them
    std::vector<Registration> registrations;  // in registry order
    std::vector<std::wstring> scanProblems;   // lines about the scan itself (a folder skipped...)
};

// Reads the lines the manager wrote during one InitPlugins.
LoadReport ReadLoadReport(const std::vector<std::wstring>& lines);

}  // namespace inspect

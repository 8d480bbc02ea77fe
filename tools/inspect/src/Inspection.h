// The inspector's findings: every registered plugin with the module it came
// from, every module with what went wrong, and the result of each check.
#pragma once

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager.h"
#include "Explain.h"
#include "LoadReport.h"

namespace inspect {

struct PluginRecord {
    LONG position = 0;      // registry position, the index of GetPluginInfo
    AVPluginDesc desc = {};
    long module = -1;       // position in LoadReport::modules, -1 when it cannot be traced
    LONG moduleIndex = -1;  // plugin index within that module
    LONG duplicateOf = -1;  // an earlier registry position with the same identifier
};

struct CheckResult {
    LONG position = 0;
    bool passed = false;
    std::string summary;  // what was done, or why it failed
};

struct Inspection {
    std::wstring dllPath;
    DWORD version[3] = {};
    LoadReport load;
    std::vector<PluginRecord> plugins;
    bool checked = false;
    std::vector<CheckResult> checks;
    std::vector<std::wstring> log;  // every line the manager wrote, in order
    std::vector<std::string> warnings;  // findings that are neither a refusal nor a failed check

    size_t RefusedModules() const;
    size_t ModulesWithProblems() const;
    size_t FailedChecks() const;
    bool Passed() const;
};

// Reads the registry of an initialised manager and traces each plugin to its module.
void ReadRegistry(IAVPluginManager* manager, Inspection* inspection);

// Creates and releases instances of every plugin; never calls Method1..9.
void RunChecks(IAVPluginManager* manager, Inspection* inspection);

std::string GuidText(const GUID& id);
std::wstring DescName(const AVPluginDesc& desc);
std::string FlagsText(DWORD flags);
std::string TypeText(DWORD type);

}  // namespace inspect

// The inspector's findings: every registered plugin with the module it came
// from, every module with what went wrong, and the result of each check.
#pragma once

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager.h"
#include "Explain.h"
#include "LoadReport.h"
#include "ManagerSession.h"

namespace inspect {

struct PluginRecord {
    LONG position = 0;      // registry position, the index of GetPluginInfo
    AVPluginDesc desc = {};
    long module = -1;       // position in LoadReport::modules, -1 when it cannot be traced
    LONG moduleIndex = -1;  // plugin index within that module
    LONG duplicateOf = -1;  // an earlier registry position with the same identifier
};

struct CheckResult {
    enum class Outcome { Passed, Failed, Crashed, Hung };
    LONG position = 0;
    Outcome outcome = Outcome::Failed;
    std::string summary;  // what was done, or why it failed
    bool Passed() const { return outcome == Outcome::Passed; }
};

// "passed", "failed", "crashed", "hung": the word scripts read.
const char* OutcomeWord(CheckResult::Outcome outcome);

struct Inspection {
    std::wstring dllPath;
    DWORD version[3] = {};
    LoadReport load;
    std::vector<PluginRecord> plugins;
    bool checked = false;
    std::vector<CheckResult> checks;
    std::vector<std::wstring> log;  // every line the manager wrote, in order
    std::vector<std::string> warnings;  // findings that are neither a refusal nor a failed check
    int isolationTimeout = 0;           // seconds per child process with --isolate, else 0

    size_t RefusedModules() const;
    size_t ModulesWithProblems() const;
    size_t FailedChecks() const;
    bool Passed() const;
};

// Lets the manager of an open session scan root (empty: its default root)
// and reads what it found into inspection.
void Scan(ManagerSession& session, const std::wstring& root, Inspection* inspection);

// The description of every plugin in the registry of an initialised manager, in registry order.
std::vector<AVPluginDesc> ReadDescriptions(IAVPluginManager* manager);

// Adds the registry, read with ReadDescriptions after the manager's log was
// read into inspection->load, tracing each plugin to its module.
void AddRegistry(const std::vector<AVPluginDesc>& descriptions, Inspection* inspection);

// Creates and releases instances of one plugin and compares what they report
// with its description; never calls Method1..9.
CheckResult CheckPlugin(IAVPluginManager* manager, const PluginRecord& record);

std::string GuidText(const GUID& id);
std::wstring DescName(const AVPluginDesc& desc);
std::string FlagsText(DWORD flags);
std::string TypeText(DWORD type);

}  // namespace inspect

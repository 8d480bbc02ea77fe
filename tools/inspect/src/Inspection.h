// The inspector's findings: every registered plugin with the module it came
// from, every module with what went wrong, and the result of each check.
#pragma once

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager.h"
#include "Explain.h"
#include "LoadReport.h"
#include "HostSide/HostText.h"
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

// A file the user may have meant as a plugin module but the manager never
// offers; reported, never counted as a failure.
struct Note {
    std::string kind;  // "no-prefix", "other-extension", "too-deep", "not-offered"
    std::wstring path;
    std::string text;
};

// --check with --isolate: what one module leaves behind each time it is
// loaded and freed again.
struct UnloadCheck {
    long module = -1;  // position in LoadReport::modules
    CheckResult::Outcome outcome = CheckResult::Outcome::Failed;
    int cycles = 0;
    long tlsSlots = 0;   // per unload
    long handles = 0;    // per unload
    long bytes = 0;      // private memory per unload
    bool stayedLoaded = false;  // FreeLibrary did not unload it
    bool leakAccepted = false;  // it leaks, and --allow-unload-leak makes that a warning
    std::string summary;
    bool Passed() const { return outcome == CheckResult::Outcome::Passed || leakAccepted; }
};

struct Inspection {
    std::wstring dllPath;
    std::wstring moduleFile;  // ROOT was this module file, inspected in a folder of its own; else empty
    LONG focus = -1;          // --plugin: the registry position the report is limited to
    DWORD version[3] = {};
    LoadReport load;
    std::vector<PluginRecord> plugins;
    bool checked = false;
    bool scanFinished = true;  // false when the scan crashed or hung
    std::string ended;         // why an in-process run was ended early (a plugin crashed or hung)
    std::vector<CheckResult> checks;
    std::vector<std::wstring> log;  // every line the manager wrote, in order
    std::vector<std::string> warnings;  // findings that are neither a refusal nor a failed check
    int isolationTimeout = 0;           // seconds per child process with --isolate, else 0
    bool describedByProbe = false;      // --isolate: the manager's probe described the modules
    long mostProbes = 0;                // and the most probe processes it ran at once
    std::vector<Note> notes;
    std::vector<std::wstring> untried;  // modules the scan never reached, after one crashed or hung
    std::vector<UnloadCheck> unloadChecks;

    size_t RefusedModules() const;
    size_t ModulesWithProblems() const;
    size_t FailedChecks() const;
    bool Passed() const;
    // A plugin or module crashed or hung the inspection (exit status 3).
    bool CrashedOrHung() const;
    // The module the focus plugin came from, or -1.
    long FocusModule() const;
    // Whether a module, or a check, counts toward the verdict under --plugin.
    bool InFocus(long module) const { return focus < 0 || module == FocusModule(); }
    bool CheckInFocus(LONG position) const { return focus < 0 || position == focus; }
};

// The registry position --plugin names, by identifier (braces optional) or
// by name, both without regard to case; -1 when none.
LONG FindPlugin(const Inspection& inspection, const std::string& selector);

// The type's four bytes as characters in memory order, others as \xNN: "ASRC".
std::string TypeChars(DWORD type);
// The flags in words: "0x00000010 AVPF_MULTI_INSTANCE".
std::string FlagsDecoded(DWORD flags);
// What the instance rule means for a host.
std::string InstanceRule(DWORD flags);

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

// "plugin #0 'Name' in AVPlugin_X.dll": the plugin at a registry position
// and the module it came from, as findings about one of its slots name it.
std::string PluginWhich(const Inspection& inspection, LONG position);

using hostside::GuidText;
std::wstring DescName(const AVPluginDesc& desc);
std::string FlagsText(DWORD flags);
std::string TypeText(DWORD type);

}  // namespace inspect

// What happened to each module during InitPlugins, read back from the
// manager's log lines with the formats it writes them with (LogLines.h).
// The manager reports every module it tries, in order, starting with
// kTryLoad and ending with either a refusal line or kModuleKept; its
// registry follows the order of the kRegistered lines, which is how each
// registered plugin is traced back to the file it came from.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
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
    Crashed,            // the process crashed while the manager loaded it (--isolate)
    Hung,               // the manager did not get past it in time
    WrongConvention,    // its exports are not stdcall; detail says what the stack showed (--isolate)
    ProbeRefused,       // the manager's isolated probe refused it (--isolate); detail is the manager's reason
};

struct Problem {
    explicit Problem(ProblemKind kind_, LONG index_ = -1, LONG error_ = 0, std::string detail_ = {})
        : kind(kind_), index(index_), error(error_), detail(std::move(detail_)) {}
    ProblemKind kind;
    LONG index;          // plugin index within the module, where it applies, else -1
    LONG error;          // loader error, for LoadFailed
    std::string detail;  // what the crash was, or how long was waited, for Crashed and Hung; the null
                         // slots for NullFunction; the stack's imbalance for WrongConvention
    // Found by the manager's isolated probe (--isolate): detail is then the
    // manager's reason and error the status's detail code.
    bool probed = false;
};

struct ModuleReport {
    std::wstring path;
    bool kept = false;  // the manager keeps the module loaded
    std::vector<Problem> problems;
    std::vector<LONG> registered;  // registry positions of its plugins
    long probeMs = -1;  // --isolate: from the manager taking it up to its verdict; -1 when not measured
    // No line has said how the manager's attempt ended: true only for the
    // module being loaded when the log stopped.
    bool Unfinished() const { return !kept && problems.empty(); }
    // Kept loaded, but every record it described was refused: no plugin of
    // it can be used, so it counts as refused.
    bool EveryRecordRefused() const { return kept && registered.empty() && !problems.empty(); }
    // Refused wholly: not loaded, or loaded with nothing registered.
    bool Refused() const { return !kept || EveryRecordRefused(); }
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

// The verdict of the manager's isolated probe ("crashed", "hung" or
// "refused", with the status's detail and reason) as a problem: the kind a
// default scan reports where the detail says which, else the verdict.
Problem ProbeProblem(const std::wstring& verdict, LONG detail, const std::wstring& reason);

// Reads the lines the manager wrote during one InitPlugins. With
// AVSCAN_ISOLATE, a module the probe did not describe validly has only its
// probe line: it becomes a module of its own with the probe's verdict.
LoadReport ReadLoadReport(const std::vector<std::wstring>& lines);

}  // namespace inspect

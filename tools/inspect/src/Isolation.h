// --isolate: the inspector runs itself again as a child process for the
// work that calls plugin code, so that a plugin that crashes or hangs ends
// only that child; the parent reports it and goes on.
//
// The manager describes the modules: the inspector creates one in its own
// process and has it scan with AVSCAN_ISOLATE, so that every module is
// first loaded and described by the manager's probe program
// (avplugin-scan.exe beside the manager's DLL) in a process of its own.
// A module that crashes or hangs there is reported with the manager's state
// and reason and never loaded here; one it describes validly is loaded here,
// as the manager does, and the manager's log lines tell its story. The
// verdicts go into a registry cache of this inspection only, in a temporary
// folder, so that the checking children below scan alike without probing
// again. Without a probe program (or with a manager that has no
// IAVPluginManager2), one listing child lets the manager scan as before
// and reports the manager's log lines and its registry; a module that
// crashes or hangs while that child's manager loads it stops that scan.
//
// Then, with --check, one checking child per module lets the manager scan
// again and checks that module's plugins. A plugin that crashes or hangs
// during its check is reported, and a new child takes up the module's
// remaining plugins.
//
// Besides, a probe child per module loads it on its own (ModuleProbe.h):
// the stack check of the exports, the null slots of a record, unload cycles.
//
// The children of different modules run --jobs at once (ChildPool.h); what
// they found is read in module order once all have ended.
//
// A child writes one JSON object per line to its standard output as it
// goes, so the parent knows how far it got when it ended without finishing.
#pragma once

#include <string>
#include <vector>

#include "Inspection.h"

namespace inspect {

// The hidden options that make the inspector a child.
extern const char kListChildOption[];   // --isolated-list
extern const char kCheckChildOption[];  // --isolated-check POSITIONS (e.g. "0,1")
extern const char kIsolatedCacheOption[];  // --isolated-cache FILE: the parent's verdicts, for a checking child
// The manager's probe program, found beside the manager's DLL.
extern const wchar_t kProbeProgram[];   // avplugin-scan.exe

struct ManagerTarget {
    std::wstring dll;   // full path of AVPluginManager.dll
    std::wstring root;  // the plugin root, or empty for the manager's default
    // With the manager's probe: the cache of this inspection, and the probe's
    // timeout per module; a child scans with them too. Empty without.
    std::wstring cacheFile;
    DWORD probeTimeoutMs = 0;
    DWORD probes = 0;  // --jobs: probe processes at once, or 0 for the manager's default
    unsigned childJobs = 1;  // --jobs: the inspector's children of different modules at once (ChildPool.h)
};

// The probe's timeout for --timeout, within what the manager takes (100 to 600,000 ms).
DWORD ProbeTimeoutMs(int timeoutSeconds);

// Removes what ListIsolated made for the inspection (the cache's folder).
void EndIsolated(const ManagerTarget& target);

// Child side; each returns the process's exit status.
int RunListChild(const ManagerTarget& target);
int RunCheckChild(const ManagerTarget& target, const std::string& positions);

// Parent side, in this order. ListIsolated fills inspection from the
// manager's isolated scan (or, without a probe program, from a listing
// child), or returns false with *error set when the manager cannot be
// loaded or no child can be run; it sets target's cache and timeout for the
// children, and *note to what a person should know about how it was done.
// ProbeIsolated runs the probe (ModuleProbe.h) on every module in focus that
// the manager could load, that crashed it, or that the manager's probe
// refused for describing no plugin validly (to name the records); after the
// manager's isolated scan it also supplies the record refusals and which
// record each plugin is. With cycles > 0 it
// measures what each leaves behind per unload; with allowLeak a module that
// leaves something behind is a warning, not a failed check. CheckIsolated checks every
// plugin in focus.
bool ListIsolated(ManagerTarget* target, int timeoutSeconds, Inspection* inspection, std::string* error,
                  std::string* note);
void ProbeIsolated(const ManagerTarget& target, int timeoutSeconds, int cycles, bool allowLeak, Inspection* inspection);
void CheckIsolated(const ManagerTarget& target, int timeoutSeconds, Inspection* inspection);
// After CheckIsolated: the probe calls each checked plugin's create and
// destroy functions through the stack check, and a check whose plugin has
// one that leaves the stack off (x86) names it, as the likely cause of its
// crash or as a failure of its own.
void ProbeSlotsIsolated(const ManagerTarget& target, int timeoutSeconds, Inspection* inspection);

}  // namespace inspect

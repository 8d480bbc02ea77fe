// --isolate: the inspector runs itself again as a child process for the
// work that calls plugin code, so that a plugin that crashes or hangs ends
// only that child; the parent reports it and goes on.
//
// One listing child lets the manager scan the root and reports the
// manager's log lines and its registry; then, with --check, one checking
// child per module lets the manager scan again and checks that module's
// plugins. The manager loads a whole folder at a time, so a module that
// crashes or hangs while it is loaded stops every scan of that folder, in
// the inspector as in any host: that module is reported, and the plugins
// are not checked. A plugin that crashes or hangs during its check is
// reported, and a new child takes up the module's remaining plugins.
//
// Besides, a probe child per module loads it on its own (ModuleProbe.h).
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

struct ManagerTarget {
    std::wstring dll;   // full path of AVPluginManager.dll
    std::wstring root;  // the plugin root, or empty for the manager's default
};

// Child side; each returns the process's exit status.
int RunListChild(const ManagerTarget& target);
int RunCheckChild(const ManagerTarget& target, const std::string& positions);

// Parent side, in this order. ListIsolated fills inspection from a listing
// child, or returns false with *error set when the manager cannot be loaded
// or no child can be run. ProbeIsolated runs the probe (ModuleProbe.h) on
// every module in focus that the manager could load, and with cycles > 0
// measures what each leaves behind per unload; with allowLeak a module that
// leaves something behind is a warning, not a failed check. CheckIsolated checks every
// plugin in focus.
bool ListIsolated(const ManagerTarget& target, int timeoutSeconds, Inspection* inspection, std::string* error);
void ProbeIsolated(const ManagerTarget& target, int timeoutSeconds, int cycles, bool allowLeak, Inspection* inspection);
void CheckIsolated(const ManagerTarget& target, int timeoutSeconds, Inspection* inspection);
// After CheckIsolated: the probe calls each checked plugin's create and
// destroy functions through the stack check, and a check whose plugin has
// one that leaves the stack off (x86) names it, as the likely cause of its
// crash or as a failure of its own.
void ProbeSlotsIsolated(const ManagerTarget& target, int timeoutSeconds, Inspection* inspection);

}  // namespace inspect

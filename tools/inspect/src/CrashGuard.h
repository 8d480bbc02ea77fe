// Plugin code runs inside the inspector, and a fault in it would end the
// process with no word about where it happened. The guard catches a fault
// that nothing else handles, describes it (the kind of fault and the module
// the faulting code belongs to), hands the description to a reporter, and
// ends the process with the exit code the reporter returns.
#pragma once

#include <windows.h>

#include <string>

namespace inspect {

// Receives e.g. "access violation (0xC0000005) in AVPlugin_Echo.dll"; returns the exit code.
using CrashReporter = UINT (*)(const std::string& description);

void InstallCrashGuard(CrashReporter reporter);

// What the inspector is doing, for a person reading a crash report:
// "loading the plugin modules", "checking plugin #2 (PCM Gain)".
void SetActivity(const std::string& activity);
const std::string& Activity();

}  // namespace inspect

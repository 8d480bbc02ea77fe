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
// "loading the plugin modules", "checking plugin #2 (PCM Gain)". Each new
// activity restarts the watchdog's clock.
void SetActivity(const std::string& activity);
std::string Activity();

// In-process code that does not return cannot be abandoned safely, so a run
// without --isolate has a watchdog: when one activity lasts longer than
// milliseconds, the reporter runs on the watchdog's thread with the progress
// lock held, and the process ends with the status it returns.
using HangReporter = UINT (*)(const std::string& activity);
void StartWatchdog(DWORD milliseconds, HangReporter reporter);
// From now on no activity is timed (the plugin code has all run).
void StopWatchdog();

// Held while the inspection records a finding, so that a report made by
// the watchdog or the crash guard never sees half of one.
class ProgressLock {
public:
    ProgressLock();
    ~ProgressLock();
    ProgressLock(const ProgressLock&) = delete;
    ProgressLock& operator=(const ProgressLock&) = delete;
};

}  // namespace inspect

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

// The part of an inspection that runs, which a crash or hang is charged to.
enum class Phase { Starting, Scanning, Checking, Probing, Closing };
// "starting", "scanning", ...: how a child names the phase to its parent.
const char* PhaseName(Phase phase);
// The phase a name stands for; Starting for a name that is none.
Phase PhaseNamed(const std::string& name);

// What the inspector is doing: the phase, and words for a person reading a
// crash report ("the manager loaded the plugin modules", "checking plugin #2
// (PCM Gain)"). Each new activity restarts the watchdog's clock and ends
// the slot set below.
void SetActivity(Phase phase, const std::string& activity);
std::string Activity();
Phase CurrentPhase();

// The record slot (AVPLUGIN_SLOT_*) whose function runs now, or -1: set
// around each call that runs one plugin function (through the manager or
// directly). With a listener set, each change is also handed to it.
void SetSlot(int slot);
int CurrentSlot();
using SlotListener = void (*)(int slot);
void SetSlotListener(SlotListener listener);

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

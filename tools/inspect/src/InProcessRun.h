// The inspection without --isolate: the manager and the plugins run in the
// inspector's own process. A crash (the crash guard) or a hang (the
// watchdog) there ends the run, so either is reported from where it
// happened, with what was found until then, and the process ends with exit
// status 3.
#pragma once

#include "Inspection.h"
#include "Isolation.h"
#include "ModuleFolder.h"
#include "Options.h"

namespace inspect {

// Scans target, and with --check checks every plugin in focus, into
// inspection. moduleFolder, when ROOT was one module file, makes an early
// report name the user's file. False, with the reason reported, when the
// manager cannot be loaded.
bool InspectInProcess(const ManagerTarget& target, const Options& options, const ModuleFolder* moduleFolder,
                      Inspection* inspection);

}  // namespace inspect

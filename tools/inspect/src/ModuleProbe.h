// The probe: a child of --isolate that loads one module itself, the way the
// manager does, and calls its exports through the stack-checking thunk
// (CheckedCall.h). It tells what the manager's log cannot: that the exports
// are not stdcall, which slot of a record is null, and, with a number of
// cycles, what the module leaves behind each time it is loaded and freed,
// and, asked to, which record function leaves the stack off.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "AVPluginManager/AVPluginTypes.h"

namespace inspect {

extern const char kProbeChildOption[];   // --isolated-probe MODULE
extern const char kCyclesOption[];       // --unload-cycles N
extern const char kSlotsOption[];        // --probe-slots

// Child side: the process's exit status. With slots, each record's create
// and destroy functions are called too, through the stack check, as --check
// has the manager call them.
int RunProbeChild(const std::wstring& modulePath, int cycles, bool slots);

// The names of the record's null function slots ("pfnDestroy"), in record order.
std::vector<std::string> NullSlots(const AVPluginInfo& info);

// In the inspector's own process, for a module the manager keeps loaded: the
// null slots of the record its info export fills for index.
std::vector<std::string> NullSlotsInProcess(const std::wstring& modulePath, LONG index);

// What the measured growth means for a host, e.g. "leaves a TLS slot, 2
// handles and 19 KB behind on every unload; a host that reloads it about
// 1,000 times is ended"; empty when nothing grows.
std::string LeakWords(long tlsSlots, long handles, long bytes, long tlsInUse, long handlesInUse, long long privateBytes);

}  // namespace inspect

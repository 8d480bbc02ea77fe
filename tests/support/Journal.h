// Reading what the test plugins recorded, and saying how they should behave.
#pragma once

#include <string>
#include <vector>

#include "TestControl.h"

namespace testing_support {

// Events from position from on (TcEventCount() taken earlier marks a point in time).
std::vector<TcEvent> Events(LONG from = 0);
std::vector<TcEvent> EventsOfKind(int kind);
// One word per event, e.g. "create:AVPlugin_A.dll#0", "destroy:AVPlugin_A.dll#0", "detach:AVPlugin_A.dll".
std::vector<std::string> EventTrail(LONG from = 0);

// A module configuration with count plugins (recipes for the first
// TC_MAX_PLUGINS of them), plugin i with the identifier PluginGuid(seed, i),
// the type 100 + i, the given flags and the name "Plugin<seed>.<i>".
TcModuleConfig ModuleWith(int count, unsigned seed, DWORD flags = 0);
GUID PluginGuid(unsigned seed, int index);

// Resets the journal and every configuration for a new test.
class JournalScope {
public:
    JournalScope() { TcReset(); }
    ~JournalScope() { TcReset(); }
};

}  // namespace testing_support

// Loading a deferred module at the first CreatePlugin that needs one of its
// plugins: it is loaded as a scan loads it (its folder current, under the
// module-wide scan lock, with the cache under a crash mark of its own), and
// it must describe exactly what it was registered with, and no valid record
// more; otherwise it is refused with E_CHANGED_STATE and its cache entry goes.
#pragma once

#include <windows.h>

namespace AVPluginManager {

class ManagerState;
struct PluginLibrary;

class FirstUse {
public:
    // Under the call gate's rule for a first use (scan/CallGate.h).
    static HRESULT Load(ManagerState& manager, PluginLibrary* library);

private:
    static HRESULT LoadLocked(ManagerState& manager, PluginLibrary* library);
};

}  // namespace AVPluginManager

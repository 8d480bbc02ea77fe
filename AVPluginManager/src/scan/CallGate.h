// The one place that decides whether a call into a manager may run now and
// that takes the scan locks it runs under.
//
// The locks, in the one order they are taken (a later one is never held
// while an earlier one is taken, but by the same thread again: a plugin
// calling the manager back from inside a load or a create function):
//   1. a scan's serial lock, for its whole run: the manager's own for a
//      scan that loads module by module (the cache, the probe or a progress
//      function: ScanSettings::LoadsPerModule), or the module-wide scan
//      lock for a default scan, as loading always did;
//   2. the module-wide scan lock (ScanLock.h), while a module loads into
//      this process: around each load of a scan that loads module by
//      module, and around a first use;
//   3. the manager's state lock (registry/ManagerState.h), taken inside the
//      state's members, and by the interface operations that call into a
//      plugin (CreatePlugin, ReleasePlugin, destruction) for their whole run.
//
// The rules:
//   - From this manager's own progress function, InitPlugins, Rescan and
//     RetryModule answer ERROR_BUSY: the scan runs on, and the function
//     runs under no lock that another manager's call waits for.
//   - While a scan of this manager runs, Rescan and RetryModule answer
//     ERROR_BUSY (SetScanOptions E_UNEXPECTED, the manager's own rule).
//   - InitPlugins entered again from a plugin that this manager's scan is
//     loading (the same thread) runs as a scan inside that one.
//   - An initialized manager's InitPlugins takes no lock: a plugin calling
//     back under the manager's lock never waits for it.
//   - A scan asked for on a thread that holds the module-wide lock (a plugin
//     another manager is loading calls this one) only tries this manager's
//     serial lock: ERROR_POSSIBLE_DEADLOCK when another thread holds it.
//   - A first use asked for on a thread that holds this manager's state lock
//     (a plugin function calling back) only tries the module-wide lock:
//     ERROR_POSSIBLE_DEADLOCK while another thread loads.
#pragma once

#include <windows.h>

#include "BaseLib/WLock.h"

namespace AVPluginManager {

class ManagerState;

class CallGate {
public:
    enum class Call {
        Init,      // InitPlugins: a scan, unless the manager is initialized
        Rescan,    // Rescan: a scan over the root InitPlugins walked
        Retry,     // RetryModule: no scan, none running
        FirstUse,  // CreatePlugin loading a deferred module
    };

    // Decides whether call runs now and takes what it runs under.
    CallGate(ManagerState& manager, Call call);
    // Gives back what it took.
    ~CallGate();
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // S_OK: the call runs, under the gate's locks; else what it returns now.
    HRESULT Result() const { return m_result; }
    // With Init: whether the manager was initialized already (no lock is held then).
    bool Initialized() const { return m_initialized; }

private:
    void Take(WBASELIB::WLock* lock, bool onlyTry);

    ManagerState& m_manager;
    WBASELIB::WLock* m_held = nullptr;
    HRESULT m_result = S_OK;
    bool m_initialized = false;
};

// The module-wide lock around one load into this process by a scan that
// loads module by module (lock 2 above), held while it lives.
class LoadGate {
public:
    LoadGate();
    ~LoadGate();
    LoadGate(const LoadGate&) = delete;
    LoadGate& operator=(const LoadGate&) = delete;
};

}  // namespace AVPluginManager

// Whether a lock is free, seen from another thread with a time limit, so a
// lock left held shows as false instead of a hang.
#pragma once

#include <windows.h>

#include <functional>

#include "AVPluginManager/IAVPluginManager.h"

namespace testing_support {

// Runs work on a new thread and waits at most timeoutMs for it to finish.
// The thread owns the work, so one stuck on a lock never reads a frame that
// has gone.
bool FinishesOnAnotherThread(std::function<void()> work, DWORD timeoutMs = 5000);

// True when another thread gets through GetPluginCount: the manager's lock is free.
bool LockIsFree(IAVPluginManager* manager, DWORD timeoutMs = 5000);

}  // namespace testing_support

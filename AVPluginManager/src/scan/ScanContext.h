// What the steps of one scan share: the manager's state they change, the
// scan's settings, and the policies the scan was built with. A policy that
// a mode does not have is null, and so is every step that would need it
// (StepList.cpp): a step's body never asks which mode it is in.
#pragma once

#include <windows.h>

#include <atomic>

#include "cache/CacheScan.h"
#include "registry/ScanOptions.h"
#include "scan/LoadPlace.h"
#include "scan/ProbePool.h"

namespace AVPluginManager {

class ManagerState;

struct ScanContext {
    explicit ScanContext(ManagerState& state) : manager(state) {}
    ScanContext(const ScanContext&) = delete;
    ScanContext& operator=(const ScanContext&) = delete;

    bool Cancelled() const { return cancelled.load(); }

    ManagerState& manager;
    ScanSettings settings;
    ScanCache* cache = nullptr;   // with AVSCAN_CACHE, in the outermost scan
    ProbePool* probes = nullptr;  // where modules are probed, when any is
    LoadPlace* place = nullptr;   // where modules load into this process
    std::atomic<bool> cancelled{false};
    // A module probed since the last probe that ended with its module: the
    // next module probed says the probe started again, as one probe would.
    bool probeEndedBefore = false;
};

}  // namespace AVPluginManager

// What the last scan of a manager did as a whole, as GetScanResult gives
// it: what the scan noted of the cache and the probe, and its modules'
// counts by state, read from the module list when asked (so a progress
// function sees the running scan's counts so far).
#pragma once

#include <windows.h>

#include "AVPluginManager/IAVPluginManager3.h"
#include "OwnerList.h"
#include "registry/ModuleStatus.h"

namespace AVPluginManager {

struct ScanSummary {
    bool any = false;      // a scan ran or runs
    bool running = false;
    int firstModule = 0;   // the scan's modules start here in the module list
    DWORD flags = 0;       // AVSCANR_*
    HRESULT cacheDetail = S_OK;
    HRESULT probeDetail = S_OK;
    ULONGLONG started = 0;  // GetTickCount64 at its start
    DWORD elapsedMs = 0;    // once it ended
    DWORD probesStarted = 0;
};

// Fills result (cbSize already checked) from summary and modules.
void FillScanResult(const ScanSummary& summary, const OwnerList<ModuleRecord>& modules, AVScanResult* result);

}  // namespace AVPluginManager

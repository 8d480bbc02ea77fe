// The scan options a host sets through IAVPluginManager2, checked and copied.
#pragma once

#include <windows.h>

#include "AVPluginManager/IAVPluginManager2.h"

namespace AVPluginManager {

// A cache path leaves room for the names made from it beside it (its
// temporary file and the crash mark, each with a process number).
constexpr std::size_t kMaxCacheFileUnits = MAX_PATH - 1 - 24;

struct ScanSettings {
    DWORD flags = 0;
    WCHAR cacheFile[MAX_PATH] = {};

    bool Cache() const { return (flags & AVSCAN_CACHE) != 0; }
    bool LoadOnUse() const { return (flags & AVSCAN_LOAD_ON_USE) != 0; }
    bool RetryFailed() const { return (flags & AVSCAN_RETRY_FAILED) != 0; }
};

// S_OK with settings filled, or E_POINTER / E_INVALIDARG with settings unchanged.
HRESULT ReadScanOptions(const AVScanOptions* options, ScanSettings* settings);

}  // namespace AVPluginManager

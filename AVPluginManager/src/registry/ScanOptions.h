// The scan options a host sets through IAVPluginManager2, checked and copied.
#pragma once

#include <windows.h>

#include "AVPluginManager/IAVPluginManager3.h"

namespace AVPluginManager {

// A cache path leaves room for the names made from it beside it (its
// temporary files, with a process number and a write's, and the crash
// marks, with a process number).
constexpr std::size_t kMaxCacheFileUnits = MAX_PATH - 1 - 24;

// The isolated probe's timeout per module: the default, and its bounds.
constexpr DWORD kDefaultProbeTimeoutMs = 30000;
constexpr DWORD kMinProbeTimeoutMs = 100;
constexpr DWORD kMaxProbeTimeoutMs = 600000;

// Probe processes at once: the most a host may ask for, and the most the
// default (one per logical processor) gives.
constexpr DWORD kMaxProbes = 32;
constexpr DWORD kMaxDefaultProbes = 8;

struct ScanSettings {
    DWORD flags = 0;
    WCHAR cacheFile[MAX_PATH] = {};
    WCHAR scanner[MAX_PATH] = {};  // with AVSCAN_ISOLATE: the probe program; empty: the one beside this module
    DWORD probeTimeoutMs = 0;      // with AVSCAN_ISOLATE: per module, never 0
    DWORD probes = 0;              // with AVSCAN_ISOLATE: probe processes at once, 1 to kMaxProbes; 0 before it
    AVScanProgressFn progress = nullptr;
    void* progressContext = nullptr;

    bool Cache() const { return (flags & AVSCAN_CACHE) != 0; }
    bool Isolate() const { return (flags & AVSCAN_ISOLATE) != 0; }
    bool LoadOnUse() const { return (flags & AVSCAN_LOAD_ON_USE) != 0; }
    bool RetryFailed() const { return (flags & AVSCAN_RETRY_FAILED) != 0; }
    bool WindowEvents() const { return (flags & AVSCAN_WINDOW_EVENTS) != 0; }
    // Whether a scan loads module by module, each under the module-wide
    // lock, rather than holding that lock for its whole run as a default
    // scan does: with the cache or the probe, whose scans must not hold up
    // other managers, and with a progress function, which must never run
    // under a lock another manager's call waits for.
    bool LoadsPerModule() const { return Cache() || Isolate() || progress != nullptr; }
};

// S_OK with settings filled, or E_POINTER / E_INVALIDARG with settings
// unchanged. A block of the second interface's size has no fields after
// probeTimeoutMs: they count as 0.
HRESULT ReadScanOptions(const AVScanOptions* options, ScanSettings* settings);

// The probes of a scan that asks for 0: one per logical processor, at most kMaxDefaultProbes.
DWORD DefaultProbes();

}  // namespace AVPluginManager

#include "registry/ScanOptions.h"

#include <cstring>
#include <cwchar>

#include "BaseLib/WFullPath.h"

namespace AVPluginManager {

DWORD DefaultProbes() {
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    DWORD processors = system.dwNumberOfProcessors;
    return processors < 1 ? 1 : processors > kMaxDefaultProbes ? kMaxDefaultProbes : processors;
}

HRESULT ReadScanOptions(const AVScanOptions* given, ScanSettings* settings) {
    if (given == nullptr) {
        return E_POINTER;
    }
    // Only the bytes the host's own block has are read.
    DWORD size = given->cbSize;
    if (size != sizeof(AVScanOptions) && size != AVSCAN_OPTIONS_SIZE2) {
        return E_INVALIDARG;
    }
    AVScanOptions copied = {};
    std::memcpy(&copied, given, size);
    if (size == AVSCAN_OPTIONS_SIZE2) {
        // On x64 the old block's padding after probeTimeoutMs is where probes is now: never read.
        copied.probes = 0;
        copied.progress = nullptr;
        copied.progressContext = nullptr;
    }
    const AVScanOptions* options = &copied;
    constexpr DWORD kKnown =
        AVSCAN_CACHE | AVSCAN_LOAD_ON_USE | AVSCAN_ISOLATE | AVSCAN_RETRY_FAILED | AVSCAN_WINDOW_EVENTS;
    if ((options->flags & ~kKnown) != 0) {
        return E_INVALIDARG;
    }
    bool cache = (options->flags & AVSCAN_CACHE) != 0;
    bool isolate = (options->flags & AVSCAN_ISOLATE) != 0;
    // Loading on use stands on a cache entry or on the probe's answer;
    // retrying remembered failures needs the cache that remembers them.
    if (((options->flags & AVSCAN_LOAD_ON_USE) != 0 && !cache && !isolate) ||
        ((options->flags & AVSCAN_RETRY_FAILED) != 0 && !cache) ||
        // Only a probe can tell a window, and only a progress function hears it.
        ((options->flags & AVSCAN_WINDOW_EVENTS) != 0 && (!isolate || options->progress == nullptr))) {
        return E_INVALIDARG;
    }
    if (!isolate && (options->scanner != nullptr || options->probeTimeoutMs != 0 || options->probes != 0)) {
        return E_INVALIDARG;
    }
    if (options->probes > kMaxProbes) {
        return E_INVALIDARG;
    }
    std::size_t units = 0;
    if (cache) {
        const WCHAR* file = options->cacheFile;
        if (file == nullptr || file[0] == L'\0' || WBASELIB::IsRelativePath(file)) {
            return E_INVALIDARG;
        }
        units = std::wcslen(file);
        if (units > kMaxCacheFileUnits) {
            return E_INVALIDARG;
        }
    }
    std::size_t scannerUnits = 0;
    if (options->scanner != nullptr) {
        // A full path: the probe is never looked for on the search path or in the current directory.
        const WCHAR* scanner = options->scanner;
        if (scanner[0] == L'\0' || WBASELIB::IsRelativePath(scanner)) {
            return E_INVALIDARG;
        }
        scannerUnits = std::wcslen(scanner);
        if (scannerUnits >= MAX_PATH) {
            return E_INVALIDARG;
        }
    }
    DWORD timeout = options->probeTimeoutMs;
    if (timeout != 0 && (timeout < kMinProbeTimeoutMs || timeout > kMaxProbeTimeoutMs)) {
        return E_INVALIDARG;
    }
    settings->flags = options->flags;
    if (cache) {
        std::wmemcpy(settings->cacheFile, options->cacheFile, units + 1);
    } else {
        settings->cacheFile[0] = L'\0';
    }
    if (options->scanner != nullptr) {
        std::wmemcpy(settings->scanner, options->scanner, scannerUnits + 1);
    } else {
        settings->scanner[0] = L'\0';
    }
    settings->probeTimeoutMs = isolate ? (timeout != 0 ? timeout : kDefaultProbeTimeoutMs) : 0;
    settings->probes = isolate ? (options->probes != 0 ? options->probes : DefaultProbes()) : 0;
    settings->progress = options->progress;
    settings->progressContext = options->progressContext;
    return S_OK;
}

}  // namespace AVPluginManager

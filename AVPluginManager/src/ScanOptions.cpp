#include "ScanOptions.h"

#include <cwchar>

#include "BaseLib/WFullPath.h"

namespace AVPluginManager {

HRESULT ReadScanOptions(const AVScanOptions* options, ScanSettings* settings) {
    if (options == nullptr) {
        return E_POINTER;
    }
    constexpr DWORD kKnown = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE | AVSCAN_RETRY_FAILED;
    if (options->cbSize != sizeof(AVScanOptions) || (options->flags & ~kKnown) != 0 || options->scanner != nullptr ||
        options->probeTimeoutMs != 0) {
        return E_INVALIDARG;  // AVSCAN_ISOLATE among them, until the probe exists
    }
    bool cache = (options->flags & AVSCAN_CACHE) != 0;
    if (!cache && options->flags != 0) {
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
    settings->flags = options->flags;
    if (cache) {
        std::wmemcpy(settings->cacheFile, options->cacheFile, units + 1);
    } else {
        settings->cacheFile[0] = L'\0';
    }
    return S_OK;
}

}  // namespace AVPluginManager

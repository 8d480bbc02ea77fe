#include "registry/ScanSummary.h"

namespace AVPluginManager {

void FillScanResult(const ScanSummary& summary, const OwnerList<ModuleRecord>& modules, AVScanResult* result) {
    DWORD size = result->cbSize;
    *result = AVScanResult();
    result->cbSize = size;
    result->flags = summary.flags;
    result->cacheDetail = summary.cacheDetail;
    result->probeDetail = summary.probeDetail;
    for (int i = 0; i < modules.Count(); ++i) {
        const ModuleRecord& module = *modules.At(i);
        if (i < summary.firstModule && !module.retried) {
            continue;  // listed before this scan, and not described again by it
        }
        ++result->modules;
        result->plugins += module.plugins;
        switch (module.state) {
            case AVMODULE_LOADED: ++result->loaded; break;
            case AVMODULE_DEFERRED: ++result->deferred; break;
            case AVMODULE_REFUSED: ++result->refused; break;
            case AVMODULE_CRASHED: ++result->crashed; break;
            case AVMODULE_HUNG: ++result->hung; break;
            case AVMODULE_SKIPPED: ++result->skipped; break;
            default: break;
        }
    }
    result->elapsedMs = summary.running ? static_cast<DWORD>(GetTickCount64() - summary.started) : summary.elapsedMs;
    result->probesStarted = summary.probesStarted;
}

}  // namespace AVPluginManager

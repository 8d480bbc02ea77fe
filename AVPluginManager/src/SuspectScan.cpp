// A suspect: a module a host died while loading, once (CrashMark.h). The
// scan after that death decides. With the isolated probe at hand (the scan's
// own with AVSCAN_ISOLATE, else avplugin-scan.exe beside this module: the one
// case in which the manager starts a probe unasked) the module is described
// there first, and crashing or hanging there convicts it. Without one it is
// loaded once more under a mark, and a second death while loading convicts
// it. A module that passes goes on as any other, its status flagged
// AVMODULEF_SUSPECT for this scan.
#include <memory>
#include <new>

#include "CAVPluginManager.h"
#include "ModuleLog.h"
#include "ModuleScan.h"
#include "ProbeClient.h"

namespace AVPluginManager {

CacheScan::CacheScan(const ScanSettings& options) : settings(options) {}
CacheScan::~CacheScan() = default;

bool CAVPluginManager::ScanSuspect(CacheScan* scan, const WCHAR* path, ModuleRecord* record) {
    record->flags |= AVMODULEF_SUSPECT;
    if (m_probe != nullptr) {
        return true;  // isolated: the scan's probe describes it, as every module without a registered entry
    }
    if (!scan->suspectProbeTried) {
        scan->suspectProbeTried = true;
        std::unique_ptr<ProbeClient> probe(new (std::nothrow) ProbeClient(nullptr, kDefaultProbeTimeoutMs));
        if (probe && probe->HasProgram()) {
            scan->suspectProbe = std::move(probe);
        }
    }
    if (!scan->suspectProbe) {
        LogLine(LogLines::kSuspectLoadedAgain, path);
        return true;
    }
    LogLine(LogLines::kSuspectProbed, path);
    m_probe = scan->suspectProbe.get();
    bool load = ProbeModule(path, record);
    m_probe = nullptr;
    record->flags |= AVMODULEF_SUSPECT;
    return load;
}

}  // namespace AVPluginManager

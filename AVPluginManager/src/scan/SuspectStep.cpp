// The "suspected" step: a module a host died while loading, once (a crash
// mark left behind, cache/CrashMark.h). The scan after that death decides.
// With the isolated probe at hand (the scan's own with AVSCAN_ISOLATE, else
// avplugin-scan.exe beside this module: the one case in which the manager
// starts a probe unasked) the module is described there first, and crashing
// or hanging there convicts it. Without one it is loaded once more under a
// mark that says a host died loading it before, and a second death convicts
// it. A module that passes goes on as any other, its status flagged
// AVMODULEF_SUSPECT for this scan.
#include <memory>
#include <new>

#include "ModuleLog.h"
#include "scan/Scan.h"

namespace AVPluginManager {

bool Scan::Suspected(LONG index, const WCHAR* path, const CachedModule* cached, ModuleRecord* record,
                     ModuleOutcome* outcome, bool* probe) {
    record->flags |= AVMODULEF_SUSPECT;
    if (m_probe != nullptr) {
        return false;  // isolated: the scan's probe describes it, as every module without a registered entry
    }
    if (!m_suspectProbeTried) {
        m_suspectProbeTried = true;
        std::unique_ptr<ProbeClient> suspects(new (std::nothrow) ProbeClient(nullptr, kDefaultProbeTimeoutMs));
        if (suspects && suspects->HasProgram()) {
            m_suspectProbe = std::move(suspects);
        }
    }
    if (!m_suspectProbe) {
        LogLine(LogLines::kSuspectLoadedAgain, path);
        return false;
    }
    LogLine(LogLines::kSuspectProbed, path);
    *probe = false;
    m_probe = m_suspectProbe.get();
    bool settled = Probed(index, path, cached, record, outcome);
    m_probe = nullptr;
    return settled;
}

}  // namespace AVPluginManager

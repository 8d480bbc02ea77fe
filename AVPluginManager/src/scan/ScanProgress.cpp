// A scan's progress events and its cancel (Scan.h): what the host is told,
// and how a skip or a cancel settles a module.
#include <memory>
#include <new>

#include "ModuleLog.h"
#include "registry/ManagerState.h"
#include "scan/Scan.h"

namespace AVPluginManager {

void Scan::RequestCancel() {
    m_cancelled = true;
    m_cancelEvent.Set();
}

bool Scan::InProgressCall() const { return m_callingThread.load() == GetCurrentThreadId(); }

DWORD Scan::Tell(DWORD event, LONG index, const WCHAR* path, DWORD state, DWORD elapsedMs, DWORD timeoutMs) {
    if (m_settings.progress == nullptr || m_outer != nullptr) {
        return AVSCANCB_CONTINUE;
    }
    AVScanProgress progress = {};
    progress.cbSize = sizeof progress;
    progress.event = event;
    progress.index = index;
    progress.total = m_total;
    progress.done = m_done;
    progress.running = m_running;
    progress.state = state;
    progress.elapsedMs = elapsedMs;
    progress.timeoutMs = timeoutMs;
    progress.path = path;
    m_callingThread = GetCurrentThreadId();
    DWORD answer = m_settings.progress(m_settings.progressContext, &progress);
    m_callingThread = 0;
    if (answer == AVSCANCB_CANCEL) {
        m_cancelled = true;  // this thread's own scan: nothing waits on the event now
        m_cancelEvent.Set();
    }
    return answer;
}

bool Scan::WhileProbing(void* context) {
    Scan& scan = *static_cast<Scan*>(context);
    DWORD elapsed = static_cast<DWORD>(GetTickCount64() - scan.m_currentSince);
    DWORD answer = scan.Tell(AVSCANEV_WAITING, scan.m_currentIndex, scan.m_currentPath, 0, elapsed,
                             scan.m_settings.probeTimeoutMs);
    if (answer == AVSCANCB_SKIP) {
        scan.m_currentSkipped = true;
        return false;
    }
    return !scan.Cancelled();
}

void Scan::Skip(const WCHAR* path, ModuleRecord* record) {
    const CachedModule* cached = nullptr;
    if (m_cache) {
        record->identified = WBASELIB::GetFileIdentity(path, &record->identity);
        cached = record->identified ? m_cache->Current(path, record->identity) : nullptr;
    }
    Skip(path, record, cached);
}

void Scan::Skip(const WCHAR* path, ModuleRecord* record, const CachedModule* cached) {
    if (cached != nullptr) {
        // Without memory for the copy the entry goes, as it always did.
        std::unique_ptr<CachedModule> entry(new (std::nothrow) CachedModule());
        if (entry && CopyEntry(*cached, entry.get())) {
            record->unsettledEntry = std::move(entry);
        }
    }
    record->state = AVMODULE_SKIPPED;
    record->flags = 0;
    record->detail = E_ABORT;
    record->reason = ModuleReason::Skipped;
    record->keepInCache = false;  // never remembered: the next scan tries it again
    if (!record->ownPath && record->library == nullptr) {
        record->CopyPath(path);  // without memory the status shows no path
    }
    LogLine(LogLines::kSkipped, path);
}

}  // namespace AVPluginManager

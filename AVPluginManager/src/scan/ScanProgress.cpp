// A scan's progress events and its cancel (Scan.h): what the host is told.
#include "scan/Scan.h"

#include "registry/ManagerState.h"

namespace AVPluginManager {

void Scan::RequestCancel() {
    m_context.cancelled = true;
    m_cancelEvent.Set();
}

DWORD Scan::Tell(DWORD event, const ModuleJob* job, DWORD state, DWORD elapsedMs, DWORD timeoutMs, const WCHAR* text) {
    const ScanSettings& settings = m_context.settings;
    if (settings.progress == nullptr || m_outer != nullptr) {
        return AVSCANCB_CONTINUE;
    }
    AVScanProgress progress = {};
    progress.cbSize = sizeof progress;  // the size filled: a host of a smaller one reads what it knows
    progress.event = event;
    progress.index = job != nullptr ? job->index : -1;
    progress.total = m_total;
    progress.done = m_done;
    progress.running = m_running;
    progress.state = state;
    progress.elapsedMs = elapsedMs;
    progress.timeoutMs = timeoutMs;
    progress.path = job != nullptr ? job->path : nullptr;
    progress.position = job != nullptr ? job->position : -1;
    progress.text = text;
    m_manager.InProgressFunction(true);
    DWORD answer = settings.progress(settings.progressContext, &progress);
    m_manager.InProgressFunction(false);
    if (answer == AVSCANCB_CANCEL) {
        m_context.cancelled = true;  // this thread's own scan: nothing waits on the event now
        m_cancelEvent.Set();
    }
    return answer;
}

}  // namespace AVPluginManager

#include "scan/ProbePool.h"

#include <cwchar>
#include <new>

#include "ModuleLog.h"

namespace AVPluginManager {

ProbePool::ProbePool(const WCHAR* scanner, DWORD timeoutMs, int slots, ProbeRule rule, bool ahead, ProbePool* lender)
    : m_timeoutMs(timeoutMs),
      m_slots(slots < 1 ? 1 : slots > static_cast<int>(kMaxProbes) ? static_cast<int>(kMaxProbes) : slots),
      m_rule(rule),
      m_ahead(ahead),
      m_lender(lender) {
    if (scanner != nullptr && scanner[0] != L'\0') {
        std::wcsncpy(m_scanner, scanner, MAX_PATH - 1);
    }
}

bool ProbePool::Probes(const ModuleJob& job) const {
    if (m_rule == ProbeRule::Suspects) {
        return job.record && (job.record->flags & AVMODULEF_SUSPECT) != 0 && m_program == Program::There;
    }
    return job.cached == nullptr || !job.cached->Registered();
}

bool ProbePool::TakesSuspect(const WCHAR* path) {
    if (m_rule != ProbeRule::Suspects) {
        return true;  // isolated: the scan's probe describes it, as every module without a registered entry
    }
    if (m_program == Program::Unknown) {
        ProbeClient* probe = Take();
        m_program = probe != nullptr && probe->HasProgram() ? Program::There : Program::Missing;
    }
    if (m_program != Program::There) {
        return false;
    }
    LogLine(LogLines::kSuspectProbed, path);
    return true;
}

bool ProbePool::FreeAhead() const {
    if (!m_ahead || m_lender != nullptr) {
        return false;
    }
    for (int k = 0; k < m_slots; ++k) {
        if (!m_clients[k] || !m_clients[k]->Busy()) {
            return !m_noMemory || m_clients[k];
        }
    }
    return false;
}

ProbeClient* ProbePool::Make(std::unique_ptr<ProbeClient>& slot) {
    if (!slot) {
        slot.reset(new (std::nothrow) ProbeClient(m_scanner[0] != L'\0' ? m_scanner : nullptr, m_timeoutMs));
        m_noMemory = m_noMemory || !slot;
    }
    return slot.get();
}

ProbeClient* ProbePool::Take() {
    if (m_lender != nullptr) {
        return m_lender->Spare();
    }
    // A probe already made and idle first: probes start only as modules need them.
    for (int k = 0; k < m_slots; ++k) {
        if (m_clients[k] && !m_clients[k]->Busy()) {
            return m_clients[k].get();
        }
    }
    for (int k = 0; k < m_slots; ++k) {
        if (!m_clients[k]) {
            return Make(m_clients[k]);
        }
    }
    return nullptr;
}

ProbeClient* ProbePool::Spare() { return Make(m_spare); }

LONG ProbePool::Starts() const {
    LONG starts = m_spare ? m_spare->Starts() : 0;
    for (int k = 0; k < m_slots; ++k) {
        starts += m_clients[k] ? m_clients[k]->Starts() : 0;
    }
    return starts;
}

bool ProbePool::Unavailable(HRESULT* detail) const {
    for (int k = 0; k < m_slots; ++k) {
        if (m_clients[k] && m_clients[k]->Unavailable()) {
            *detail = m_clients[k]->UnavailableDetail();
            return true;
        }
    }
    if (m_spare && m_spare->Unavailable()) {
        *detail = m_spare->UnavailableDetail();
        return true;
    }
    if (m_noMemory) {
        *detail = E_OUTOFMEMORY;
        return true;
    }
    return false;
}

}  // namespace AVPluginManager

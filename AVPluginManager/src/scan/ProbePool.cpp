#include "scan/ProbePool.h"

#include <cwchar>
#include <new>

#include "BaseLib/WClock.h"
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

bool ProbePool::FreeAhead(LONG waiting) const {
    if (!m_ahead || m_lender != nullptr) {
        return false;
    }
    int made = 0;
    bool room = false;
    bool starting = false;
    for (int k = 0; k < m_slots; ++k) {
        if (m_clients[k] && !m_clients[k]->Busy()) {
            return true;
        }
        made += m_clients[k] ? 1 : 0;
        starting = starting || (m_clients[k] && m_clients[k]->Starting());
        room = room || !m_clients[k];
    }
    // The first probe at once; the next one by one, each once the one
    // before has greeted: starts made together slow each other and the
    // probes that work; after a failure to make one, none ahead.
    return room && !m_noMemory && (made == 0 || (!starting && Warranted(waiting, made)));
}

bool ProbePool::Warranted(LONG waiting, int made) const {
    ProbeClient::Costs costs;
    for (int k = 0; k < m_slots; ++k) {
        if (m_clients[k]) {
            m_clients[k]->AddCosts(&costs);
        }
    }
    if (costs.startsGreeted == 0) {
        return false;  // nothing measured yet: the first probe's greeting tells
    }
    // What a new probe costs before it serves at the pace of the others:
    // its start and its first module, taken to cost its start again until
    // one is measured (a start took 33 to 50 ms, a first module 2 to 40 ms,
    // a later one 2.3 to 4.8 ms, x86 under Wine).
    const double start = static_cast<double>(costs.startMicroseconds) / costs.startsGreeted;
    const double first = costs.firstsDescribed != 0
                             ? static_cast<double>(costs.firstMicroseconds) / costs.firstsDescribed
                             : start;
    const double cost = start + first;
    // A module in hand counts only by the time it has been held beyond what
    // a new probe would take to serve: a module that hangs raises the
    // description's cost and the others go on in new probes, while the
    // slowing that a start itself brings the running probes (a description
    // of 3 ms took 14 ms beside a start, measured) starts no more of them.
    // A module that hangs first in a probe counts as well once held so long.
    double described = static_cast<double>(costs.describeMicroseconds);
    LONG descriptions = costs.described;
    const ULONGLONG now = WBASELIB::MicrosecondsNow();
    for (int k = 0; k < m_slots; ++k) {
        ULONGLONG inHand = 0;
        if (m_clients[k] && m_clients[k]->InHand(now, &inHand) && inHand > cost) {
            described += static_cast<double>(inHand) - cost;
            ++descriptions;
        }
    }
    if (descriptions == 0) {
        return false;
    }
    // With made probes sharing the waiting work W = waiting x description,
    // they finish in W / made; one more, serving after its cost C, in
    // (W + C) / (made + 1): sooner exactly when W > made x C.
    const double description = described / descriptions;
    return static_cast<double>(waiting) * description > made * cost;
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

// Modules in flight: the isolated outermost scan keeps up to `probes`
// probe processes busy at once, one module each, on the scanning thread.
//
// Order of things. A module is taken up (its start told, its cache entry
// looked up) only when a probe is free for it, in walk order; one that
// needs no probe is settled at once. Registration follows the walk: the
// item at the cursor is handled only when its module has landed, so every
// module's records are registered after those of every module before it,
// and the registry is the one a sequential scan makes. The probe's lines,
// the loads into this process (isolation without loading on use) and the
// cache's changes all happen at registration, one module at a time, the
// folder of the module current while it loads. After a cancel, a module
// whose verdict is in is still registered from it, unless that would mean
// loading it here: then it is skipped, as every module not yet landed.
//
// One wait covers the answers' channels, the probes' processes and the
// cancel event, with a tick so that a module's timeout, the host's waiting
// events and its skip are seen in time. A probe whose module crashed, hung
// or was skipped is ended; its client starts a new one for its next module.
#include <memory>
#include <new>

#include "BaseLib/WEvent.h"
#include "ModuleLog.h"
#include "registry/ManagerState.h"
#include "scan/Scan.h"

using WBASELIB::WAutoLock;

namespace AVPluginManager {

namespace {

enum class Stage {
    Waiting,   // not taken up yet
    Probing,   // in a probe's hands
    Landed,    // the probe's verdict is in
    Outcome,   // settled from its cache entry
    Load,      // to be loaded here without a probe (a current entry, loading at once)
    Skipped,   // skipped by the host or by a cancel
    Done,      // its record says all (refused for want of memory)
    Unlisted,  // no memory for its record
};

}  // namespace

struct Scan::Flight {
    const WCHAR* path = nullptr;
    LONG index = -1;
    Stage stage = Stage::Waiting;
    std::unique_ptr<ModuleRecord> record;
    ModuleOutcome outcome;
    const CachedModule* cached = nullptr;
    ProbeVerdict verdict;
    ProbeClient* client = nullptr;
    ULONGLONG since = 0;
};

void Scan::TakeOff(Flight& flight) {
    DWORD answer = Tell(AVSCANEV_MODULE_START, flight.index, flight.path);
    flight.record.reset(new (std::nothrow) ModuleRecord());
    if (flight.record && !m_cache) {
        // What a rescan compares the file with (with the cache the "remembered" step reads it).
        flight.record->identified = WBASELIB::GetFileIdentity(flight.path, &flight.record->identity);
    }
    if (!flight.record) {
        flight.stage = Stage::Unlisted;  // nothing is loaded unprobed, and unlisted it cannot be probed
    } else if (answer == AVSCANCB_SKIP || Cancelled()) {
        flight.stage = Stage::Skipped;
    } else if (Remembered(flight.path, flight.record.get(), &flight.outcome, &flight.cached)) {
        flight.stage = Stage::Outcome;
    } else if (!NeedsProbe(flight.cached)) {
        flight.stage = Stage::Load;
    } else {
        if (flight.cached != nullptr && flight.cached->state == CachedState::Suspect) {
            flight.record->flags |= AVMODULEF_SUSPECT;  // a host died loading it once: the probe decides
        }
        // The file as it was before the probe saw it: its first use checks it again.
        if (!flight.record->identified) {
            flight.record->identified = WBASELIB::GetFileIdentity(flight.path, &flight.record->identity);
        }
    }
}

void Scan::Launch(Flight& flight, ProbeClient& client) {
    bool inHands = client.Begin(flight.path, &flight.verdict);
    if (!inHands) {
        flight.stage = Stage::Landed;
        return;
    }
    flight.stage = Stage::Probing;
    flight.client = &client;
    flight.since = GetTickCount64();
    ++m_running;
}

void Scan::Conclude(Flight& flight) {
    bool room = false;
    if (flight.record) {
        WAutoLock hold(&m_manager.m_lock);
        room = m_manager.m_modules.ReserveOneMore();
    }
    if (!room) {
        ++m_done;
        Tell(AVSCANEV_MODULE_DONE, -1, flight.path, AVMODULE_REFUSED);
        return;
    }
    ModuleRecord* record = flight.record.get();
    switch (flight.stage) {
        case Stage::Skipped:
            Skip(flight.path, record);
            break;
        case Stage::Outcome:
            Register(flight.path, record, flight.outcome);
            break;
        case Stage::Landed:
            // As one probe would tell it: a module probed after one that ended its probe was probed anew.
            if (m_probeEndedBefore && !flight.verdict.stopped) {
                LogLine(LogLines::kProbeStartedAgain, flight.path);
                m_probeEndedBefore = false;
            }
            m_probeEndedBefore = m_probeEndedBefore || flight.verdict.endedProbe;
            if (flight.verdict.stopped) {
                Skip(flight.path, record, flight.cached);
            } else if (TakeVerdict(flight.path, flight.verdict, record, &flight.outcome)) {
                Register(flight.path, record, flight.outcome);
                if (m_cache) {
                    m_cache->Changed();
                }
            } else if (Cancelled()) {
                Skip(flight.path, record, flight.cached);  // a cancel loads nothing more here
            } else {
                Loaded(flight.path, record);
                if (m_cache && (flight.cached == nullptr || !MatchesEntry(*record, *flight.cached))) {
                    m_cache->Changed();
                }
            }
            break;
        case Stage::Load:
            if (Cancelled()) {
                Skip(flight.path, record, flight.cached);
                break;
            }
            Loaded(flight.path, record);
            if (m_cache && (flight.cached == nullptr || !MatchesEntry(*record, *flight.cached))) {
                m_cache->Changed();
            }
            break;
        case Stage::Done:
        case Stage::Waiting:
        case Stage::Probing:
        case Stage::Unlisted:
            break;
    }
    DWORD state = record->state;
    m_manager.AddModuleRecord(flight.record.release());
    WriteAsItGoes();
    ++m_done;
    Tell(AVSCANEV_MODULE_DONE, flight.index, flight.path, state);
}

bool Scan::RunInFlight(int first) {
    const int items = m_walk.Count();
    int count = 0;
    for (int i = first; i < items; ++i) {
        count += m_walk.At(i).kind == ScanItemKind::Candidate ? 1 : 0;
    }
    std::unique_ptr<Flight[]> flights(new (std::nothrow) Flight[static_cast<unsigned>(count) + 1]);
    const int wanted = static_cast<int>(m_settings.probes != 0 ? m_settings.probes : 1);
    std::unique_ptr<std::unique_ptr<ProbeClient>[]> clients(
        new (std::nothrow) std::unique_ptr<ProbeClient>[static_cast<unsigned>(wanted)]);
    if (!flights || !clients) {
        return false;
    }
    LONG base;
    {
        WAutoLock hold(&m_manager.m_lock);
        base = m_manager.m_modules.Count();
    }
    for (int i = first, ordinal = 0; i < items; ++i) {
        if (m_walk.At(i).kind == ScanItemKind::Candidate) {
            flights[ordinal].path = m_walk.At(i).folder;
            flights[ordinal].index = base + ordinal;
            ++ordinal;
        }
    }
    const WCHAR* scanner = m_settings.scanner[0] != L'\0' ? m_settings.scanner : nullptr;
    // A client already made and idle first: probes start only as modules need them.
    auto freeClient = [&]() -> ProbeClient* {
        for (int k = 0; k < wanted; ++k) {
            if (clients[k] && !clients[k]->Busy()) {
                return clients[k].get();
            }
        }
        for (int k = 0; k < wanted; ++k) {
            if (!clients[k]) {
                clients[k].reset(new (std::nothrow) ProbeClient(scanner, m_settings.probeTimeoutMs));
                return clients[k].get();
            }
        }
        return nullptr;
    };
    auto land = [&](Flight& flight, bool abandon) {
        if (abandon) {
            flight.client->Abandon(&flight.verdict);
        }
        flight.stage = Stage::Landed;
        flight.client = nullptr;
        --m_running;
    };

    int cursor = first;
    int registered = 0;
    int started = 0;
    ULONGLONG lastTold = GetTickCount64();
    for (;;) {
        // Registration, in walk order, as far as the modules have landed.
        while (cursor < items) {
            const ScanItem& item = m_walk.At(cursor);
            if (item.kind == ScanItemKind::Candidate) {
                Flight& flight = flights[registered];
                if (flight.stage == Stage::Waiting || flight.stage == Stage::Probing) {
                    break;
                }
                Conclude(flight);
                ++registered;
            } else {
                Handle(item);
            }
            ++cursor;
        }
        if (cursor == items) {
            break;
        }
        // Take up the next modules while a probe is free for them.
        while (started < count) {
            ProbeClient* client = freeClient();
            if (client == nullptr && m_running > 0) {
                break;
            }
            Flight& flight = flights[started++];
            TakeOff(flight);
            if (flight.stage != Stage::Waiting) {
                continue;
            }
            if (client == nullptr) {
                RefuseForWantOfMemory(flight.record.get(), flight.path);  // no probe: nothing is loaded unprobed
                flight.stage = Stage::Done;
                continue;
            }
            Launch(flight, *client);
        }
        if (m_running == 0) {
            continue;  // what was taken up settled at once: registration goes on
        }

        // One wait over every busy probe's channel and process and the cancel event.
        HANDLE waits[MAXIMUM_WAIT_OBJECTS];
        DWORD handles = 0;
        if (m_cancelEvent.Get() != nullptr) {
            waits[handles++] = m_cancelEvent.Get();
        }
        ULONGLONG now = GetTickCount64();
        DWORD timeout = kWaitingTickMs;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = registered; i < started; ++i) {
                Flight& flight = flights[i];
                if (flight.stage != Stage::Probing || handles == MAXIMUM_WAIT_OBJECTS) {
                    continue;
                }
                // The channels first: a process that ended after answering is read, not blamed.
                waits[handles++] = pass == 0 ? flight.client->Signal() : flight.client->Process();
                ULONGLONG deadline = flight.client->Deadline();
                if (pass == 0 && deadline < now + timeout) {
                    timeout = deadline > now ? static_cast<DWORD>(deadline - now) : 0;
                }
            }
        }
        WBASELIB::WaitForAny(waits, handles, timeout);
        now = GetTickCount64();
        for (int i = registered; i < started; ++i) {
            Flight& flight = flights[i];
            if (flight.stage != Stage::Probing) {
                continue;
            }
            ProbeClient& client = *flight.client;
            if ((WBASELIB::IsSignalled(client.Signal()) || WBASELIB::IsSignalled(client.Process()) ||
                 now >= client.Deadline()) &&
                client.Continue(&flight.verdict)) {
                land(flight, false);
            }
        }
        if (Cancelled()) {
            for (int i = registered; i < started; ++i) {
                if (flights[i].stage == Stage::Probing) {
                    land(flights[i], true);
                }
            }
            continue;
        }
        if (m_running > 0 && m_settings.progress != nullptr && now - lastTold >= kWaitingTickMs) {
            // The module waited for longest.
            Flight* longest = nullptr;
            for (int i = registered; i < started; ++i) {
                if (flights[i].stage == Stage::Probing && (longest == nullptr || flights[i].since < longest->since)) {
                    longest = &flights[i];
                }
            }
            lastTold = now;
            DWORD answer = Tell(AVSCANEV_WAITING, longest->index, longest->path, 0,
                                static_cast<DWORD>(now - longest->since), m_settings.probeTimeoutMs);
            if (answer == AVSCANCB_SKIP && longest->stage == Stage::Probing) {
                land(*longest, true);
            }
        }
    }
    for (int k = 0; k < wanted; ++k) {
        if (!clients[k]) {
            continue;
        }
        m_inFlightStarts += clients[k]->Starts();
        if (clients[k]->Unavailable() && SUCCEEDED(m_inFlightUnavailable)) {
            m_inFlightUnavailable = clients[k]->UnavailableDetail();
        }
    }
    return true;  // the clients go here: every probe has ended when this returns
}

}  // namespace AVPluginManager

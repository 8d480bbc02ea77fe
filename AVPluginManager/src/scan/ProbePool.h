// The probes a scan describes modules in: up to `slots` probe processes,
// each made only when a module needs it and, beyond the first, only when
// the modules waiting pay for its start (Warranted). Which modules go to a probe is the
// pool's rule, settled when the scan is built: with AVSCAN_ISOLATE every
// module its cache entry does not describe; otherwise only suspects (a host
// died loading them once), in avplugin-scan.exe beside this module when it
// is there, one at a time. A scan entered again from a plugin borrows the
// spare probe of the scan around it.
#pragma once

#include <windows.h>

#include <memory>

#include "probe/ProbeClient.h"
#include "registry/ScanOptions.h"
#include "scan/ModuleJob.h"

namespace AVPluginManager {

enum class ProbeRule {
    Undescribed,  // every module without a current entry that registers it
    Suspects,     // suspects only, when the probe beside this module is there
};

class ProbePool {
public:
    // scanner: the probe program, or null for the one beside this module.
    // ahead: whether modules are taken up before their turn to keep the
    // slots busy. lender: the pool whose spare probe is this one's only slot.
    ProbePool(const WCHAR* scanner, DWORD timeoutMs, int slots, ProbeRule rule, bool ahead,
              ProbePool* lender = nullptr);
    ProbePool(const ProbePool&) = delete;
    ProbePool& operator=(const ProbePool&) = delete;

    // Whether job goes to a probe.
    bool Probes(const ModuleJob& job) const;
    // A suspect met at path: whether a probe decides it. The suspects' pool
    // looks for its program at the first one, and says so in the module's line.
    bool TakesSuspect(const WCHAR* path);
    // Whether a module may be taken up before its turn, waiting being the
    // modules not taken up yet (it among them): a probe is idle for it, or
    // none is made yet, or another start pays for itself (Warranted).
    bool FreeAhead(LONG waiting) const;
    // An idle probe, made when needed; null without memory for one.
    ProbeClient* Take();
    // The spare probe a scan entered again from a plugin uses; null without memory.
    ProbeClient* Spare();

    // Probe processes started, and whether the program could not serve (and why).
    LONG Starts() const;
    bool Unavailable(HRESULT* detail) const;

private:
    // Whether one more probe beside the made ones finishes the waiting
    // modules sooner, by what starts and descriptions have cost so far.
    bool Warranted(LONG waiting, int made) const;
    ProbeClient* Make(std::unique_ptr<ProbeClient>& slot);

    WCHAR m_scanner[MAX_PATH] = {};
    DWORD m_timeoutMs;
    int m_slots;
    ProbeRule m_rule;
    bool m_ahead;
    ProbePool* m_lender;
    std::unique_ptr<ProbeClient> m_clients[kMaxProbes];
    std::unique_ptr<ProbeClient> m_spare;
    bool m_noMemory = false;
    enum class Program { Unknown, Missing, There } m_program = Program::Unknown;
};

}  // namespace AVPluginManager

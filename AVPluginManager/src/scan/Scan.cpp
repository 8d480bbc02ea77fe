#include "scan/Scan.h"

#include <new>

#include "ModuleLog.h"
#include "cache/CacheFile.h"
#include "registry/ManagerState.h"

namespace AVPluginManager {

void RefuseForWantOfMemory(ModuleRecord* record, const WCHAR* path) {
    record->state = AVMODULE_REFUSED;
    record->detail = E_OUTOFMEMORY;
    record->reason = ModuleReason::NoMemory;
    record->Forget();
    record->CopyPath(path);
}

Scan::Scan(ManagerState& manager, Scan* outer, bool rescan)
    : m_manager(manager), m_outer(outer), m_rescan(rescan), m_context(manager) {
    m_context.settings = manager.Options();
    const ScanSettings& settings = m_context.settings;
    // The policies, settled here once: the cache, the probes, where modules load.
    if (outer != nullptr) {
        // Entered again from a plugin: the scan around it has the cache, and lends its spare probe.
        m_isolating = outer->m_isolating;
        if (m_isolating) {
            m_probes.emplace(nullptr, settings.probeTimeoutMs, 1, ProbeRule::Undescribed, false, &*outer->m_probes);
        }
    } else {
        m_isolating = settings.Isolate();
        if (m_isolating) {
            m_probes.emplace(settings.scanner[0] != L'\0' ? settings.scanner : nullptr, settings.probeTimeoutMs,
                             static_cast<int>(settings.probes), ProbeRule::Undescribed, true);
        }
        if (settings.Cache()) {
            m_cache.emplace(settings.cacheFile);
            if (!m_isolating) {
                // Suspects only, in the probe beside this module when it is there.
                m_probes.emplace(nullptr, kDefaultProbeTimeoutMs, 1, ProbeRule::Suspects, false);
            }
        }
        if (m_probes) {
            // Made before the scan can be found, so a cancel from another thread always has it.
            m_cancelEvent.Create();  // without it a probe's wait sees a cancel at its next tick
        }
    }
    m_context.cache = m_cache ? &*m_cache : nullptr;
    m_context.probes = m_probes ? &*m_probes : nullptr;
    m_context.place = settings.LoadsPerModule() ? static_cast<LoadPlace*>(&m_ownFolder) : &m_walkFolder;
    m_stepCount = MakeStepList(m_context, m_steps);
    manager.BeginScan(this, outer == nullptr, rescan);
    if (m_cache) {
        m_cache->Read();
    }
}

Scan::~Scan() {
    Finish();
    FlushWritten();
    m_probes.reset();  // ends the probes: no process or handle of them outlives the scan
    m_manager.EndScan(m_outer);
}

void Scan::WriteAsItGoes(const ModuleJob* ring, int capacity, int from, int to, int arrived) {
    if (!m_cache || m_outer != nullptr || m_stopWritingAsItGoes) {
        return;  // a file that could not be written is tried once more at the end, not after every module
    }
    ULONGLONG now = GetTickCount64();
    if (m_lastWrite == 0) {
        m_lastWrite = now;
    }
    m_newSinceWrite += arrived;
    if (m_newSinceWrite == 0 || !m_cache->Dirty() ||
        (m_newSinceWrite < kWriteEveryModules && now - m_lastWrite < kWriteEveryMs)) {
        return;
    }
    // The answers in for modules whose turn has not come, as the file will hold them.
    const CachedModule* landed[MAXIMUM_WAIT_OBJECTS * 4];
    std::unique_ptr<const CachedModule*[]> many;
    const CachedModule** entries = landed;
    if (to - from > static_cast<int>(sizeof landed / sizeof landed[0])) {
        many.reset(new (std::nothrow) const CachedModule*[static_cast<unsigned>(to - from)]);
        entries = many.get();  // without memory, written at their turn as before
    }
    int count = 0;
    for (int i = from; entries != nullptr && i < to; ++i) {
        const ModuleJob& job = ring[i % capacity];
        if (job.stage == JobStage::Landed && job.landedEntry) {
            entries[count++] = job.landedEntry.get();
        }
    }
    // Not flushed: a host killed mid-scan finds it whole all the same, and the
    // flush, which a busy disk can hold for longer than the host may wait
    // for its next progress call, is left to the scan's last write.
    m_stopWritingAsItGoes = !m_manager.WriteCache(nullptr, false, &m_cache->Entries(), entries, count, false);
    m_newSinceWrite = 0;
    m_lastWrite = now;
}

void Scan::Finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_context.place->LeaveFolder();
    if (m_cache) {
        m_cache->End();
        const ScanCache& cache = *m_cache;
        int outside = m_manager.KeepOtherRoots([&cache](CacheImage* kept) { return cache.KeepOutside(kept); });
        DWORD error = ERROR_SUCCESS;
        if (m_cache->NeedsWriting(outside)) {
            // Flushed once the host has been told the scan's end (FlushWritten).
            if (m_manager.WriteCache(&error, true, nullptr, nullptr, 0, false)) {
                m_flushPending = true;
                m_cache->TellUnreadable();
            } else {
                m_cacheNotWritten = HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_OUTOFMEMORY);
            }
        }
    }
    if (m_outer != nullptr) {
        return;
    }
    ScanSummary summary;
    if (m_cache) {
        summary.flags |= m_cache->WasRead() ? AVSCANR_CACHE_READ : 0;
        if (m_cache->WasIgnored()) {
            summary.flags |= AVSCANR_CACHE_IGNORED;
            summary.cacheDetail = m_cache->IgnoredDetail();
        }
    }
    if (FAILED(m_cacheNotWritten)) {
        summary.flags |= AVSCANR_CACHE_NOT_WRITTEN;
        summary.cacheDetail = m_cacheNotWritten;
    }
    HRESULT probeDetail = S_OK;
    if (m_isolating && m_probes->Unavailable(&probeDetail)) {
        summary.flags |= AVSCANR_PROBE_UNAVAILABLE;
        summary.probeDetail = probeDetail;
    }
    if (m_context.Cancelled()) {
        summary.flags |= AVSCANR_CANCELLED;
    }
    summary.probesStarted = static_cast<DWORD>(m_isolating ? m_probes->Starts() : 0);
    m_manager.EndSummary(summary);
}

void Scan::FlushWritten() {
    if (m_flushPending) {
        m_flushPending = false;
        // What it cannot flush the system writes in its own time; the file is whole either way.
        WBASELIB::FlushFileAt(m_context.settings.cacheFile);
    }
}

void Scan::Run(const WCHAR* root) {
    if (m_cache) {
        m_cache->SetRoot(root);
    }
    m_walk.Walk(root, *this);
    if (m_rescan) {
        PassKnownModules();
    }
    m_total = m_walk.Modules();
    Tell(AVSCANEV_BEGIN, nullptr);
    m_lastWaitingTold = GetTickCount64();
    Drive(m_walk.Handled(), m_walk.Count(), nullptr);
    m_context.place->LeaveFolder();
    Finish();
    Tell(AVSCANEV_END, nullptr);
    // A busy disk may hold a flush for longer than the host waits between two calls: it comes after the last.
    FlushWritten();
}

void Scan::Handle(const ScanItem& item) { Drive(0, 1, &item); }

void Scan::Drive(int first, int last, const ScanItem* single) {
    auto itemAt = [&](int i) -> const ScanItem& { return single != nullptr ? *single : m_walk.At(i); };
    int count = 0;
    for (int i = first; i < last; ++i) {
        count += itemAt(i).kind == ScanItemKind::Candidate ? 1 : 0;
    }
    // A job per module when modules are taken up ahead of their turn; else
    // one serves every module in turn (and does when memory for more is short).
    std::unique_ptr<ModuleJob[]> jobs;
    if (count > 1 && m_probes && m_probes->FreeAhead(count)) {
        jobs.reset(new (std::nothrow) ModuleJob[static_cast<unsigned>(count)]);
    }
    ModuleJob one;
    ModuleJob* ring = jobs ? jobs.get() : &one;
    const int capacity = jobs ? count : 1;

    const bool ahead = capacity > 1;  // modules are taken up ahead of their turn, as probes are free for them
    int cursor = first;     // the item whose turn it is
    int next = first;       // the next item to take up
    int concluded = 0;      // modules done, in walk order
    int started = 0;        // modules taken up
    for (;;) {
        // At the cursor: the walk's own items, and each module whose turn it is as far as it goes.
        while (cursor < last) {
            const ScanItem& item = itemAt(cursor);
            if (item.kind != ScanItemKind::Candidate) {
                HandleItem(item);
                ++cursor;
                continue;
            }
            if (m_context.place->PassesOver()) {
                ++cursor;  // a folder that cannot be made current is passed over, as loading always did
                continue;
            }
            ModuleJob& job = ring[concluded % capacity];
            if (concluded == started) {
                if (ahead) {
                    break;  // taken up below, with the modules after it
                }
                TakeUp(job, item, started++, concluded);
                next = cursor + 1;
            } else if (!job.roomKept) {
                job.roomKept = true;
                if (job.record && !m_manager.ReserveModule()) {
                    job.record.reset();  // taken up ahead, and no room for it now: nothing of it is registered
                    job.stage = JobStage::Refused;
                }
            }
            if (!Advance(job, true)) {
                break;  // in a probe: its answer is waited for below
            }
            Conclude(job, ring, capacity, concluded + 1, started);
            ++concluded;
            ++cursor;
        }
        if (cursor == last) {
            return;
        }
        // The next modules taken up while a probe is free for them (the
        // module whose turn it is in any case).
        if (next < cursor) {
            next = cursor;
        }
        while (next < last && started < concluded + capacity &&
               (started == concluded || m_probes->FreeAhead(static_cast<LONG>(count - started)))) {
            const ScanItem& item = itemAt(next++);
            if (item.kind == ScanItemKind::Candidate) {
                ModuleJob& job = ring[started % capacity];
                TakeUp(job, item, started++, concluded);
                Advance(job, false);
            }
        }
        if (m_running > 0) {
            WaitForProbes(ring, capacity, concluded, started);
        }
    }
}

void Scan::TakeUp(ModuleJob& job, const ScanItem& item, int ordinal, int concluded) {
    const WCHAR* path = item.folder;
    job.Reset();
    job.path = path;
    job.position = m_takenUp++;
    job.takenUpAt = GetTickCount64();
    // Its place in the list: the one it has when described again, else
    // after every module listed and those taken up before it to be appended.
    job.retry = item.retryIndex >= 0;
    job.index = job.retry ? item.retryIndex : m_manager.ModuleCount() + m_appending++;
    job.stage = JobStage::Moving;
    // Its record and, at its turn, its room in the list first: a module
    // registered unloaded needs its record there to be loaded at first use.
    job.roomKept = ordinal == concluded;
    const bool room = !job.roomKept || m_manager.ReserveModule();
    DWORD answer = Tell(AVSCANEV_MODULE_START, &job);
    job.record.reset(room ? new (std::nothrow) ModuleRecord() : nullptr);
    const bool skipped = answer == AVSCANCB_SKIP || answer == AVSCANCB_SKIP_REMEMBER || m_context.Cancelled();
    job.hostSkipped = answer == AVSCANCB_SKIP_REMEMBER;
    if (!job.record) {
        job.stage = skipped ? JobStage::Refused : JobStage::Unlisted;
    } else if (skipped) {
        job.stage = JobStage::Skipped;
    }
}

bool Scan::Advance(ModuleJob& job, bool inTurn) {
    while (job.step < m_stepCount) {
        const ScanStep& step = *m_steps[job.step];
        if (job.stage == JobStage::Probing || (!inTurn && step.NeedsTurn(job))) {
            return false;
        }
        const JobStage before = job.stage;
        const ULONGLONG moved = GetTickCount64();
        step.Move(m_context, job);
        NoteVerdict(job, before, moved);
        if (job.stage == JobStage::Probing) {
            ++m_running;
            return false;
        }
        // A verdict that came in at once is taken by the same step at the module's turn.
        if (job.stage == JobStage::Landed && before != JobStage::Landed) {
            continue;
        }
        ++job.step;
    }
    return true;
}

namespace {

// A step has settled the module one way or another: what is left is its turn.
bool VerdictIn(JobStage stage) {
    return stage == JobStage::Landed || stage == JobStage::Settled || stage == JobStage::Loaded ||
           stage == JobStage::Skipped || stage == JobStage::Refused;
}

}  // namespace

void Scan::NoteVerdict(ModuleJob& job, JobStage before, ULONGLONG moved) {
    if (job.stage == before) {
        return;
    }
    const ULONGLONG now = GetTickCount64();
    if (job.verdictAt == 0) {
        job.verdictAt = VerdictIn(job.stage) ? now : 0;
    } else if (before == JobStage::ToLoad) {
        // Loaded here after its probe's answer: the load is its own time too, its wait for its turn is not.
        job.verdictAt += now - moved;
    }
}

void Scan::Conclude(ModuleJob& job, const ModuleJob* ring, int capacity, int from, int to) {
    const DWORD state = job.record ? job.record->state : static_cast<DWORD>(AVMODULE_REFUSED);
    if (job.record) {
        job.record->StampFailure();
    }
    if (job.retry) {
        if (job.record) {
            // Skipped or cancelled before it was tried: the next rescan tries it.
            job.record->retry = job.record->state == AVMODULE_SKIPPED && !job.hostSkipped;
            m_manager.ReplaceModuleRecord(job.index, job.record.release());
        }
    } else {
        --m_appending;
        if (job.record) {
            m_manager.AddModuleRecord(job.record.release());
        }
    }
    // A module whose answer was counted as it came in is not counted again.
    const int arrived = m_isolating && job.landedEntry ? 0 : 1;
    job.landedEntry.reset();  // its own entry is written from its record now
    WriteAsItGoes(ring, capacity, from, to, arrived);
    ++m_done;
    const ULONGLONG verdictAt = job.verdictAt != 0 ? job.verdictAt : GetTickCount64();
    Tell(AVSCANEV_MODULE_DONE, &job, state, static_cast<DWORD>(verdictAt - job.takenUpAt));
}

void Scan::Abandon(ModuleJob& job) {
    job.client->Abandon(&job.verdict);
    job.stage = JobStage::Landed;
    job.verdictAt = GetTickCount64();
    job.client = nullptr;
    --m_running;
}

void Scan::WaitForProbes(ModuleJob* ring, int capacity, int from, int to) {
    const Scan* outermost = this;
    while (outermost->m_outer != nullptr) {
        outermost = outermost->m_outer;
    }
    HANDLE waits[MAXIMUM_WAIT_OBJECTS];
    DWORD handles = 0;
    if (outermost->m_cancelEvent.Get() != nullptr) {
        waits[handles++] = outermost->m_cancelEvent.Get();
    }
    ULONGLONG now = GetTickCount64();
    // With a progress function, the next waiting event is due a tick after
    // the last one, whatever woke the wait in between (a greeting, an answer).
    const ULONGLONG sinceTold = now - m_lastWaitingTold;
    DWORD timeout = m_context.settings.progress == nullptr ? kWaitingTickMs
                    : sinceTold >= kWaitingTickMs            ? 0
                                                             : static_cast<DWORD>(kWaitingTickMs - sinceTold);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = from; i < to; ++i) {
            ModuleJob& job = ring[i % capacity];
            if (job.stage != JobStage::Probing || handles == MAXIMUM_WAIT_OBJECTS) {
                continue;
            }
            // The channels first: a process that ended after answering is read, not blamed.
            waits[handles++] = pass == 0 ? job.client->Signal() : job.client->Process();
            ULONGLONG deadline = job.client->Deadline();
            if (pass == 0 && deadline < now + timeout) {
                timeout = deadline > now ? static_cast<DWORD>(deadline - now) : 0;
            }
        }
    }
    if (m_isolating && m_lastWrite == 0) {
        m_lastWrite = now;  // the answers of a scan's first wait are written a quarter of a second on at most
    }
    WBASELIB::WaitForAny(waits, handles, timeout);
    now = GetTickCount64();
    ModuleJob* longest = nullptr;
    for (int i = from; i < to; ++i) {
        ModuleJob& job = ring[i % capacity];
        if (job.stage != JobStage::Probing) {
            continue;
        }
        ProbeClient& client = *job.client;
        if ((WBASELIB::IsSignalled(client.Signal()) || WBASELIB::IsSignalled(client.Process()) ||
             now >= client.Deadline()) &&
            client.Continue(&job.verdict)) {
            job.stage = JobStage::Landed;
            job.verdictAt = GetTickCount64();
            job.client = nullptr;
            --m_running;
            m_steps[job.step]->Landed(m_context, job);
            m_newSinceWrite += m_isolating && job.landedEntry ? 1 : 0;
        } else if (TellWindow(job)) {
            continue;  // skipped by the host at its window
        } else if (longest == nullptr || job.since < longest->since) {
            longest = &job;
        }
    }
    if (m_context.Cancelled()) {
        for (int i = from; i < to; ++i) {
            if (ring[i % capacity].stage == JobStage::Probing) {
                Abandon(ring[i % capacity]);
            }
        }
        return;
    }
    if (m_isolating) {
        // Behind a module whose probe takes long, the answers in after it are kept too.
        WriteAsItGoes(ring, capacity, from, to, 0);
    }
    if (longest != nullptr && m_context.settings.progress != nullptr && now - m_lastWaitingTold >= kWaitingTickMs) {
        m_lastWaitingTold = now;
        DWORD answer = Tell(AVSCANEV_WAITING, longest, 0, static_cast<DWORD>(now - longest->since),
                            m_context.settings.probeTimeoutMs);
        if ((answer == AVSCANCB_SKIP || answer == AVSCANCB_SKIP_REMEMBER) && longest->stage == JobStage::Probing) {
            longest->hostSkipped = answer == AVSCANCB_SKIP_REMEMBER;
            Abandon(*longest);
        }
    }
}

bool Scan::TellWindow(ModuleJob& job) {
    ProbeClient& client = *job.client;
    if (!client.TakeWindowNews() || !m_context.settings.WindowEvents()) {
        return false;
    }
    const DWORD answer = Tell(AVSCANEV_MODULE_WINDOW, &job, 0, static_cast<DWORD>(GetTickCount64() - job.since),
                              m_context.settings.probeTimeoutMs, client.WindowShown() ? client.WindowTitle() : L"");
    if ((answer == AVSCANCB_SKIP || answer == AVSCANCB_SKIP_REMEMBER) && job.stage == JobStage::Probing) {
        job.hostSkipped = answer == AVSCANCB_SKIP_REMEMBER;
        Abandon(job);
        return true;
    }
    return false;
}

void Scan::HandleItem(const ScanItem& item) {
    switch (item.kind) {
        case ScanItemKind::Folder:
            m_context.place->EnterFolder(item.folder);
            return;
        case ScanItemKind::Candidate:
        case ScanItemKind::Passed:
            return;
        case ScanItemKind::TooLong:
            break;
    }
    switch (item.part) {
        case WalkTooLong::ModulePattern:
            LogLine(LogLines::kDirPatternTooLong, item.folder);
            break;
        case WalkTooLong::FolderPattern:
            // The root's, while it is the only level whose subfolders are walked.
            LogLine(LogLines::kRootPatternTooLong, item.folder);
            break;
        case WalkTooLong::Subfolder:
            LogLine(LogLines::kSubDirTooLong, item.folder, item.name);
            break;
        case WalkTooLong::Candidate:
            LogLine(LogLines::kCandidateTooLong, item.folder, item.name);
            break;
    }
}

void Scan::PassKnownModules() {
    const int first = m_walk.Handled();
    const int span = m_walk.Count() - first;
    int matched = 0;
    // The module list is in walk order, so the search for each candidate
    // starts after the module found last: an unchanged tree costs one
    // comparison a module, not one a pair.
    int cursor = 0;
    m_manager.VisitKnownModules([&](ModuleRecord& module, int index) {
        const int found = FindFromCursor(span, &cursor, [&](int k) {
            const ScanItem& candidate = m_walk.At(first + k);
            return candidate.kind == ScanItemKind::Candidate && SamePath(module.Path(), candidate.folder);
        });
        if (found < 0) {
            module.flags |= AVMODULEF_GONE;
            return;
        }
        module.flags &= ~static_cast<DWORD>(AVMODULEF_GONE);
        if (module.retry) {
            m_walk.Retry(first + found, index);  // RetryModule: described again, at its index
            return;
        }
        const WCHAR* path = m_walk.At(first + found).folder;
        WBASELIB::FileIdentity now;
        if (module.identified && (!WBASELIB::GetFileIdentity(path, &now) || !WBASELIB::SameIdentity(now, module.identity))) {
            module.flags |= AVMODULEF_CHANGED;  // its entries stay; a new manager picks up the new file
        } else if (module.identified && (module.KeepsEntry() || module.unsettledEntry)) {
            ++matched;
        }
        m_walk.Pass(first + found);
    });
    if (m_cache) {
        m_cache->Matched(matched);  // an unchanged module's entry is current: nothing to write for it
    }
}

}  // namespace AVPluginManager

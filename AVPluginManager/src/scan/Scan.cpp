#include "scan/Scan.h"

#include <new>

#include "ModuleLog.h"
#include "cache/CacheFile.h"
#include "registry/ManagerState.h"

using WBASELIB::WAutoLock;

namespace AVPluginManager {

void RefuseForWantOfMemory(ModuleRecord* record, const WCHAR* path) {
    record->state = AVMODULE_REFUSED;
    record->detail = E_OUTOFMEMORY;
    record->reason = ModuleReason::NoMemory;
    record->keepInCache = false;  // its entry stays as it is when the file is written
    record->CopyPath(path);
}

Scan::Scan(ManagerState& manager, Scan* outer, bool rescan) : m_manager(manager), m_outer(outer), m_rescan(rescan) {
    {
        WAutoLock hold(&manager.m_lock);
        m_settings = manager.m_options;
    }
    // Made before the scan can be found, so a cancel from another thread always has it.
    if (outer == nullptr && m_settings.Isolate()) {
        m_cancelEvent.Create();  // without it a probe's wait sees a cancel at its next tick
    }
    {
        WAutoLock hold(&manager.m_lock);
        if (outer == nullptr) {
            if (!rescan) {
                manager.m_modules.DeleteAll();  // the module list starts afresh
            }
            manager.m_summary = ScanSummary();
            manager.m_summary.any = true;
            manager.m_summary.firstModule = manager.m_modules.Count();  // a rescan's own modules are appended
            manager.m_summary.flags = rescan ? AVSCANR_RESCAN : 0;
            manager.m_summary.running = true;
            manager.m_summary.started = GetTickCount64();
        }
        manager.m_scan = this;
    }
    if (outer != nullptr) {
        // Entered again from a plugin: the scan around it has the probe and the cache.
        m_probe = outer->m_probe;
        m_isolating = outer->m_isolating;
        return;
    }
    m_isolating = m_settings.Isolate();
    if (m_isolating) {
        // Without memory for it, modules stay unprobed and so unloaded (Settle).
        m_ownProbe.reset(new (std::nothrow) ProbeClient(m_settings.scanner[0] != L'\0' ? m_settings.scanner : nullptr,
                                                         m_settings.probeTimeoutMs));
        m_probe = m_ownProbe.get();
    }
    if (m_settings.Cache()) {
        m_cache.reset(new (std::nothrow) ScanCache(m_settings.cacheFile));
        if (m_cache) {
            m_cache->Read();
        }
    }
}

Scan::~Scan() {
    Finish();
    m_suspectProbe.reset();
    m_ownProbe.reset();  // ends the probe: no process or handle of it outlives the scan
    WAutoLock hold(&m_manager.m_lock);
    m_manager.m_scan = m_outer;
}

void Scan::WriteAsItGoes() {
    if (!m_cache || m_outer != nullptr || m_stopWritingAsItGoes) {
        return;  // a file that could not be written is tried once more at the end, not after every module
    }
    ULONGLONG now = GetTickCount64();
    if (m_lastWrite == 0) {
        m_lastWrite = now;
    }
    ++m_settledSinceWrite;
    if (!m_cache->Dirty() || (m_settledSinceWrite < kWriteEveryModules && now - m_lastWrite < kWriteEveryMs)) {
        return;
    }
    m_stopWritingAsItGoes = !m_manager.WriteCache(nullptr, false, &m_cache->Entries());
    m_settledSinceWrite = 0;
    m_lastWrite = now;
}

void Scan::Finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    LeaveFolder();
    if (m_cache) {
        m_cache->End();
        int outside;
        {
            WAutoLock hold(&m_manager.m_lock);
            outside = m_cache->KeepOutside(&m_manager.m_otherRoots);
        }
        DWORD error = ERROR_SUCCESS;
        if (m_cache->NeedsWriting(outside)) {
            if (m_manager.WriteCache(&error)) {
                m_cache->TellUnreadable();
            } else {
                m_cacheNotWritten = HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_OUTOFMEMORY);
            }
        }
    }
    if (m_outer != nullptr) {
        return;
    }
    WAutoLock hold(&m_manager.m_lock);
    ScanSummary& summary = m_manager.m_summary;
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
    if (m_isolating && (m_ownProbe == nullptr || m_ownProbe->Unavailable() || FAILED(m_inFlightUnavailable))) {
        summary.flags |= AVSCANR_PROBE_UNAVAILABLE;
        summary.probeDetail = m_ownProbe == nullptr            ? E_OUTOFMEMORY
                              : FAILED(m_inFlightUnavailable) ? m_inFlightUnavailable
                                                              : m_ownProbe->UnavailableDetail();
    }
    if (Cancelled()) {
        summary.flags |= AVSCANR_CANCELLED;
    }
    summary.probesStarted = static_cast<DWORD>(m_inFlightStarts + (m_ownProbe != nullptr ? m_ownProbe->Starts() : 0));
    summary.elapsedMs = static_cast<DWORD>(GetTickCount64() - summary.started);
    summary.running = false;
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
    Tell(AVSCANEV_BEGIN, -1, nullptr);
    // Isolated, the outermost scan probes several modules at once; a scan
    // entered again from a plugin uses the outer scan's own probe, idle then.
    bool inFlight = m_outer == nullptr && m_isolating && m_ownProbe != nullptr && RunInFlight(m_walk.Handled());
    for (int i = m_walk.Handled(); !inFlight && i < m_walk.Count(); ++i) {
        Handle(m_walk.At(i));
    }
    LeaveFolder();
    Finish();
    Tell(AVSCANEV_END, -1, nullptr);
}

void Scan::PassKnownModules() {
    WAutoLock hold(&m_manager.m_lock);
    OwnerList<ModuleRecord>& modules = m_manager.m_modules;
    const int known = m_manager.m_summary.firstModule;
    std::unique_ptr<bool[]> seen(new (std::nothrow) bool[static_cast<unsigned>(known) + 1]());
    int matched = 0;
    // The module list is in walk order, so the search for each candidate
    // starts after the module found last: an unchanged tree costs one
    // comparison a module, not one a pair.
    int cursor = 0;
    for (int i = m_walk.Handled(); i < m_walk.Count(); ++i) {
        const ScanItem& item = m_walk.At(i);
        if (item.kind != ScanItemKind::Candidate) {
            continue;
        }
        for (int step = 0; step < known; ++step) {
            const int m = (cursor + step) % known;
            ModuleRecord& module = *modules.At(m);
            if (!SamePath(module.Path(), item.folder)) {
                continue;
            }
            cursor = m + 1;
            WBASELIB::FileIdentity now;
            if (module.identified && (!WBASELIB::GetFileIdentity(item.folder, &now) ||
                                      now.size != module.identity.size || now.lastWrite != module.identity.lastWrite)) {
                module.flags |= AVMODULEF_CHANGED;  // its entries stay; a new manager picks up the new file
            } else if (module.identified && (module.keepInCache || module.unsettledEntry)) {
                ++matched;
            }
            module.flags &= ~static_cast<DWORD>(AVMODULEF_GONE);
            if (seen) {
                seen[m] = true;
            }
            m_walk.Pass(i);
            break;
        }
    }
    for (int m = 0; seen && m < known; ++m) {
        if (!seen[m]) {
            modules.At(m)->flags |= AVMODULEF_GONE;
        }
    }
    if (m_cache) {
        m_cache->Matched(matched);  // an unchanged module's entry is current: nothing to write for it
    }
}

void Scan::Handle(const ScanItem& item) {
    switch (item.kind) {
        case ScanItemKind::Folder:
            EnterFolder(item.folder);
            return;
        case ScanItemKind::Candidate:
            if (!m_folderRefused || !LoadsInWalkFolder()) {
                Settle(item.folder);  // a folder that cannot be made current is passed over, as loading always did
            }
            return;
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

void Scan::EnterFolder(const WCHAR* folder) {
    LeaveFolder();
    m_folder = folder;
    if (!LoadsInWalkFolder()) {
        return;  // the folder is made current only while a module in it loads (LoadStep.cpp)
    }
    // A default scan: the folder current while its candidates load, as loading always did.
    m_folderScope.emplace();
    if (!m_folderScope->Saved()) {
        // Without a saved directory the scan could not put it back.
        LogLine(LogLines::kDirNotSaved, folder);
        m_folderScope.reset();
        m_folderRefused = true;
        return;
    }
    m_folderScope->Enter(folder);
}

void Scan::LeaveFolder() {
    m_folderScope.reset();  // puts the caller's directory back
    m_folder = nullptr;
    m_folderRefused = false;
}

void Scan::Settle(const WCHAR* path) {
    // Room in the list first: a module registered unloaded needs its record
    // there to be loaded at first use. Without memory for it, the module is
    // loaded as in the default mode and goes unlisted.
    bool room;
    LONG index;
    {
        WAutoLock hold(&m_manager.m_lock);
        room = m_manager.m_modules.ReserveOneMore();
        index = m_manager.m_modules.Count();
    }
    DWORD answer = Tell(AVSCANEV_MODULE_START, index, path);
    std::unique_ptr<ModuleRecord> record(room ? new (std::nothrow) ModuleRecord() : nullptr);
    if (!record) {
        if (!m_isolating && answer != AVSCANCB_SKIP && !Cancelled()) {
            LoadIntoHost(m_manager, path, nullptr);
        }
        ++m_done;
        Tell(AVSCANEV_MODULE_DONE, -1, path, AVMODULE_REFUSED);
        return;  // isolated: nothing is loaded unprobed, and unlisted it cannot be probed
    }
    if (!m_cache && !LoadsInWalkFolder()) {
        // What a rescan compares the file with (with the cache the "remembered" step reads it).
        record->identified = WBASELIB::GetFileIdentity(path, &record->identity);
    }
    if (answer == AVSCANCB_SKIP || Cancelled()) {
        Skip(path, record.get());
    } else if (m_isolating && m_probe == nullptr) {
        RefuseForWantOfMemory(record.get(), path);  // no probe: nothing is loaded unprobed
    } else {
        ModuleOutcome outcome;
        const CachedModule* cached = nullptr;
        bool probe = true;
        if (Remembered(path, record.get(), &outcome, &cached)) {
            Register(path, record.get(), outcome);
        } else if (cached != nullptr && cached->state == CachedState::Suspect &&
                   Suspected(index, path, cached, record.get(), &outcome, &probe)) {
            if (outcome.state == AVMODULE_SKIPPED) {
                Skip(path, record.get(), cached);
            } else {
                Register(path, record.get(), outcome);
            }
            m_cache->Changed();
        } else if (probe && Probed(index, path, cached, record.get(), &outcome)) {
            if (outcome.state == AVMODULE_SKIPPED) {
                Skip(path, record.get(), cached);
            } else {
                Register(path, record.get(), outcome);
            }
            if (m_cache) {
                m_cache->Changed();
            }
        } else {
            Loaded(path, record.get());
            if (m_cache && (cached == nullptr || !MatchesEntry(*record, *cached))) {
                m_cache->Changed();
            }
        }
    }
    DWORD state = record->state;
    m_manager.AddModuleRecord(record.release());
    WriteAsItGoes();
    ++m_done;
    Tell(AVSCANEV_MODULE_DONE, index, path, state);
}

}  // namespace AVPluginManager

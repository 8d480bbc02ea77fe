// The per-module step of a scan, the module list, the registry cache around
// a scan and loading a deferred module at its first use.
//
// Without the cache, a scan's step is TryLoadPluginDll, and the list only
// notes what became of each module: the default mode's calls and lines stay
// as they are. With it, a module whose entry is current (same full path,
// size and last-write time) is either remembered as refused or crashed, or,
// with loading on use, registered from the entry unloaded; every other
// module is loaded as always, under a crash mark: a small file of this
// process, held open and naming the module, flushed before the load and
// emptied after. A host that dies while loading leaves the mark behind, and
// the next scan remembers that module as crashed.
//
// Lock order: the scan lock, then a manager's lock. Scans take the scan lock
// for their whole run; CreatePlugin takes the manager's lock to find a
// record, gives it back, and takes the scan lock before loading. A caller
// that still holds the manager's lock (a plugin function calling back) only
// tries the scan lock, so it never waits for a scan that waits for it.
#include "ModuleScan.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "BaseLib/WCurrentDirectoryScope.h"
#include "BaseLib/WFileSearch.h"
#include "CAVPluginManager.h"
#include "CrashMark.h"
#include "ModuleLog.h"
#include "PathBuffer.h"
#include "AVPluginManager/PluginFolderWalk.h"
#include "PluginDiscovery.h"
#include "ProbeClient.h"
#include "RememberedVerdict.h"

#ifndef E_CHANGED_STATE
#define E_CHANGED_STATE static_cast<HRESULT>(0x8000000CL)
#endif

using WBASELIB::WAutoLock;

namespace AVPluginManager {

namespace {

bool SameIdentity(const WBASELIB::FileIdentity& a, const WBASELIB::FileIdentity& b) {
    return a.size == b.size && a.lastWrite == b.lastWrite;
}

// cacheFile + "." + this process's number + suffix.
bool SidePath(const WCHAR* cacheFile, const WCHAR* suffix, PathBuffer* path) {
    WCHAR digits[12];
    DWORD pid = GetCurrentProcessId();
    int count = 0;
    do {
        digits[count++] = static_cast<WCHAR>(L'0' + pid % 10);
        pid /= 10;
    } while (pid != 0);
    WCHAR number[12];
    for (int i = 0; i < count; ++i) {
        number[i] = digits[count - 1 - i];
    }
    number[count] = L'\0';
    return path->Assign(cacheFile) && path->Append(L".") && path->Append(number) && path->Append(suffix);
}

// The folder of a full path, with its final backslash.
bool FolderOf(const WCHAR* path, PathBuffer* folder) {
    const WCHAR* last = std::wcsrchr(path, L'\\');
    std::size_t units = last != nullptr ? static_cast<std::size_t>(last - path) + 1 : 0;
    if (units == 0 || units >= MAX_PATH) {
        return false;
    }
    WCHAR text[MAX_PATH];
    std::wmemcpy(text, path, units);
    text[units] = L'\0';
    return folder->Assign(text);
}

struct OwnedBytes {
    unsigned char* data = nullptr;
    DWORD size = 0;
    ~OwnedBytes() { delete[] data; }
};

}  // namespace

// ---------------------------------------------------------------- IAVPluginManager2

HRESULT STDMETHODCALLTYPE CAVPluginManager::SetScanOptions(const AVScanOptions* options) {
    ScanSettings settings;
    HRESULT hr = ReadScanOptions(options, &settings);
    if (FAILED(hr)) {
        return hr;
    }
    WAutoLock hold(&m_lock);
    if (!m_registry.Empty() || m_scanDepth != 0) {
        return E_UNEXPECTED;
    }
    m_options = settings;
    return S_OK;
}

LONG STDMETHODCALLTYPE CAVPluginManager::GetModuleCount() {
    WAutoLock hold(&m_lock);
    return m_modules.Count();
}

HRESULT STDMETHODCALLTYPE CAVPluginManager::GetModuleStatus(LONG index, AVModuleStatus* status) {
    if (status == nullptr) {
        return E_POINTER;
    }
    if (status->cbSize != sizeof(AVModuleStatus)) {
        return E_INVALIDARG;
    }
    WAutoLock hold(&m_lock);
    if (index < 0 || index >= m_modules.Count()) {
        return E_INVALIDARG;
    }
    FillModuleStatus(*m_modules.At(index), status);
    return S_OK;
}

// ---------------------------------------------------------------- the module list

ModuleRecord* CAVPluginManager::FindModuleRecord(const PluginLibrary* library) {
    for (int i = 0; i < m_modules.Count(); ++i) {
        if (m_modules.At(i)->library == library) {
            return m_modules.At(i);
        }
    }
    return nullptr;
}

void CAVPluginManager::AddModuleRecord(ModuleRecord* record) {
    WAutoLock hold(&m_lock);
    if (!m_modules.Append(record)) {
        delete record;  // no memory: the module goes unlisted, its plugins stay registered
    }
}

void CAVPluginManager::ScanModule(const WCHAR* path) {
    // Room in the list first: a module registered from the cache needs its
    // record there to be loaded at first use. Without memory for it, the
    // module is loaded as in the default mode and goes unlisted.
    bool room;
    {
        WAutoLock hold(&m_lock);
        room = m_modules.ReserveOneMore();
    }
    ModuleRecord* record = room ? new (std::nothrow) ModuleRecord() : nullptr;
    if (record == nullptr) {
        if (!m_isolating) {
            TryLoadPluginDll(path, nullptr);
        }
        return;  // isolated: nothing is loaded unprobed, and unlisted it cannot be probed
    }
    if (m_isolating && m_probe == nullptr) {
        // No probe for want of memory: nothing is loaded unprobed.
        record->state = AVMODULE_REFUSED;
        record->detail = E_OUTOFMEMORY;
        record->reason = ModuleReason::NoMemory;
        record->keepInCache = false;
        record->CopyPath(path);
    } else if (m_cacheScan == nullptr) {
        if (m_probe == nullptr || ProbeModule(path, record)) {
            TryLoadPluginDll(path, record);
        }
    } else {
        ScanModuleWithCache(path, record);
    }
    AddModuleRecord(record);
}

void CAVPluginManager::ScanModuleWithCache(const WCHAR* path, ModuleRecord* record) {
    CacheScan& scan = *m_cacheScan;
    record->wantIndices = true;
    record->identified = WBASELIB::GetFileIdentity(path, &record->identity);
    const CachedModule* cached = record->identified ? scan.image.Find(path) : nullptr;
    if (cached != nullptr && !SameIdentity(cached->identity, record->identity)) {
        cached = nullptr;  // the file changed: its entry goes
    }
    if (cached != nullptr && std::wcscmp(cached->path, path) != 0) {
        scan.dirty = true;  // spelled otherwise on disk now: the file takes the disk's spelling
    }
    if (cached != nullptr) {
        ++scan.matched;
        bool suspect = cached->state == CachedState::Suspect;
        record->diedLoading = suspect || cached->state == CachedState::Crashed;
        bool failed = cached->state != CachedState::Registered && !suspect;
        if (failed && !scan.settings.RetryFailed()) {
            RememberVerdict(*cached, path, record);
            return;
        }
        if (suspect && !ScanSuspect(&scan, path, record)) {
            scan.dirty = true;
            return;
        }
        if (!failed && cached->recordCount > 0 && scan.settings.LoadOnUse()) {
            RegisterDeferred(*cached, path, record);
            return;
        }
    }

    // With isolation, a module without a current entry (or one retried
    // after a remembered failure) meets the probe first: only one that
    // described itself validly there goes on to be loaded here.
    if (m_probe != nullptr && (cached == nullptr || cached->state != CachedState::Registered) &&
        !ProbeModule(path, record)) {
        scan.dirty = true;
        return;
    }

    // Neither remembered nor registered from the cache: loaded now.
    LoadMarked(&scan, path, record);
    if (cached == nullptr || !MatchesEntry(*record, *cached)) {
        scan.dirty = true;
    }
}

void CAVPluginManager::LoadMarked(CacheScan* scan, const WCHAR* path, ModuleRecord* record) {
    // The crash mark is made at the scan's first load (a warm start that
    // loads nothing makes none).
    if (!scan->markTried) {
        scan->markTried = true;
        PathBuffer markPath;
        if (SidePath(scan->settings.cacheFile, L".loading", &markPath)) {
            scan->mark.Open(markPath.Text());  // without a mark the scan goes on, without crash memory
        }
    }
    if (!EnterScannedFolder(scan)) {
        record->state = AVMODULE_REFUSED;  // as the default mode, which skips such a folder
        record->detail = E_OUTOFMEMORY;
        record->reason = ModuleReason::NoMemory;
        record->keepInCache = false;
        record->CopyPath(path);
        return;
    }
    bool marked = false;
    unsigned char mark[kMarkMaxBytes];
    DWORD markBytes = 0;
    if (scan->mark.IsOpen() && record->identified &&
        EncodeCrashMark(record->identity, path, record->diedLoading, mark, &markBytes)) {
        marked = scan->mark.Write(mark, markBytes) == ERROR_SUCCESS;
    }
    TryLoadPluginDll(path, record);
    if (marked) {
        scan->mark.Write(nullptr, 0);
    }
}

void CAVPluginManager::RegisterDeferred(const CachedModule& cached, const WCHAR* path, ModuleRecord* record,
                                        bool fromProbe) {
    std::unique_ptr<PluginLibrary> library(new (std::nothrow) PluginLibrary());
    if (!library) {
        record->state = AVMODULE_REFUSED;
        record->detail = E_OUTOFMEMORY;
        record->reason = ModuleReason::NoMemory;
        record->keepInCache = false;  // its entry stays as it is when the file is written
        record->CopyPath(path);
        return;
    }
    std::wcscpy(library->path, path);  // bounded: the cache holds paths below MAX_PATH
    library->pluginCount = cached.recordCount;
    PluginLibrary* deferred = library.get();
    bool joined;
    {
        WAutoLock hold(&m_lock);
        joined = m_libraries.Append(deferred);
    }
    if (!joined) {
        record->state = AVMODULE_REFUSED;
        record->detail = E_OUTOFMEMORY;
        record->reason = ModuleReason::NoMemory;
        record->keepInCache = false;
        record->CopyPath(path);
        return;
    }
    library.release();
    record->library = deferred;
    record->state = AVMODULE_DEFERRED;
    record->flags = (record->flags & AVMODULEF_SUSPECT) | (fromProbe ? AVMODULEF_PROBED : AVMODULEF_REMEMBERED);
    record->detail = S_OK;
    for (LONG i = 0; i < cached.recordCount; ++i) {
        std::unique_ptr<PluginEntry> entry(new (std::nothrow) PluginEntry());
        if (!entry || !record->ReserveIndex()) {
            record->keepInCache = false;
            continue;
        }
        entry->info.desc = cached.records[i].desc;  // functions stay null until first use
        entry->library = deferred;
        WAutoLock hold(&m_lock);
        if (!RegisterEntry(entry.get())) {
            record->keepInCache = false;
            continue;
        }
        entry.release();
        ++record->plugins;
        if (record->firstEntry < 0) {
            record->firstEntry = m_registry.Count() - 1;
        }
        record->PushIndex(cached.records[i].index);
    }
    if (fromProbe) {
        LogLine(LogLines::kProbeDeferred, record->plugins, path);
    } else {
        LogLine(LogLines::kDeferred, record->plugins, path);
    }
}

bool CAVPluginManager::ProbeModule(const WCHAR* path, ModuleRecord* record) {
    ProbeVerdict verdict;
    LONG restarts = m_probe->Restarts();
    m_probe->Describe(path, &verdict);
    if (m_probe->Restarts() != restarts) {
        LogLine(LogLines::kProbeStartedAgain, path);
    }
    record->flags |= AVMODULEF_PROBED;
    LONG valid = 0;
    for (LONG i = 0; i < verdict.count; ++i) {
        valid += verdict.records[i].status == Probe::kRecordValid ? 1 : 0;
    }
    if (verdict.state == ProbeState::Described && valid == 0) {
        // Nothing it describes could be registered: not worth loading here.
        RefuseWithoutValidRecords(&verdict);
    }
    static const WCHAR* const kVerdicts[] = {L"described", L"refused", L"crashed", L"hung"};
    LogLine(LogLines::kProbed, kVerdicts[static_cast<int>(verdict.state)], static_cast<LONG>(verdict.detail),
            verdict.reason, path);
    if (verdict.state != ProbeState::Described) {
        record->state = verdict.state == ProbeState::Crashed ? AVMODULE_CRASHED
                        : verdict.state == ProbeState::Hung  ? AVMODULE_HUNG
                                                             : AVMODULE_REFUSED;
        record->detail = verdict.detail;
        record->reason = ModuleReason::Probed;
        if (!record->CopyReason(verdict.reason)) {
            record->reason = ModuleReason::NoMemory;
        }
        // A verdict on the probe rather than on the module is not remembered against its file.
        if (!verdict.ofTheModule) {
            record->keepInCache = false;
        }
        if (!record->CopyPath(path)) {
            record->keepInCache = false;
        }
        return false;
    }
    if (!m_options.LoadOnUse()) {
        return true;  // loaded here now, as without isolation
    }
    // The answer stands in for a cache entry: its valid records, by index.
    CachedModule answer;
    std::size_t units = std::wcslen(path);
    answer.records = new (std::nothrow) CachedRecord[static_cast<unsigned>(valid)];
    if (answer.records == nullptr || units >= MAX_PATH) {
        return true;  // without memory for them, loaded here as without loading on use
    }
    std::wmemcpy(answer.path, path, units + 1);
    answer.identity = record->identity;
    for (LONG i = 0; i < verdict.count; ++i) {
        if (verdict.records[i].status == Probe::kRecordValid) {
            answer.records[answer.recordCount].index = i;
            answer.records[answer.recordCount].desc = verdict.records[i].info.desc;
            ++answer.recordCount;
        }
    }
    RegisterDeferred(answer, path, record, true);
    return false;
}

bool CAVPluginManager::MatchesEntry(const ModuleRecord& record, const CachedModule& cached) {
    if (!record.keepInCache) {
        return false;
    }
    if (record.state != AVMODULE_LOADED) {
        return cached.state == CachedState::Refused && cached.detail == record.detail;
    }
    if (cached.state != CachedState::Registered || cached.recordCount != record.indexCount) {
        return false;
    }
    WAutoLock hold(&m_lock);
    LONG found = 0;
    for (int i = record.firstEntry; i >= 0 && i < m_registry.Count() && found < record.indexCount; ++i) {
        const PluginEntry* entry = m_registry.At(i);
        if (entry->library != record.library) {
            continue;
        }
        const CachedRecord& expected = cached.records[found];
        if (expected.index != record.indices[found] ||
            std::memcmp(&expected.desc, &entry->info.desc, sizeof(AVPluginDesc)) != 0) {
            return false;
        }
        ++found;
    }
    return found == record.indexCount;
}

void CAVPluginManager::VisitFolderWithCache(const WCHAR* folder, FolderCandidates& candidates) {
    CacheScan& scan = *m_cacheScan;
    scan.folder = folder;
    scan.folderRefused = false;
    candidates.Visit();
    scan.folderEntered.reset();  // puts the caller's directory back when the folder was entered
    scan.folder = nullptr;
}

bool CAVPluginManager::EnterScannedFolder(CacheScan* scan) {
    if (scan->folderEntered || scan->folder == nullptr) {
        return scan->folder != nullptr;
    }
    if (scan->folderRefused) {
        return false;
    }
    std::unique_ptr<WBASELIB::WCurrentDirectoryScope> entered(new (std::nothrow) WBASELIB::WCurrentDirectoryScope());
    if (!entered || !entered->Saved()) {
        // Without a saved directory the scan could not put it back.
        LogLine(LogLines::kDirNotSaved, scan->folder);
        scan->folderRefused = true;
        return false;
    }
    entered->Enter(scan->folder);
    scan->folderEntered = std::move(entered);
    return true;
}

// ---------------------------------------------------------------- around a scan

ScanRun::ScanRun(CAVPluginManager* manager)
    : m_manager(manager), m_outer(manager->m_cacheScan), m_outerProbe(manager->m_probe) {
    bool first;
    ScanSettings settings;
    {
        WAutoLock hold(&manager->m_lock);
        first = manager->m_scanDepth++ == 0;
        if (first) {
            manager->m_modules.DeleteAll();
        }
        settings = manager->m_options;
    }
    manager->m_cacheScan = nullptr;
    // A scan entered again from a plugin uses the probe of the scan around it.
    if (first) {
        manager->m_isolating = settings.Isolate();
        if (settings.Isolate()) {
            // Without memory for it, modules stay unprobed and so unloaded (ScanModule).
            m_ownProbe = new (std::nothrow)
                ProbeClient(settings.scanner[0] != L'\0' ? settings.scanner : nullptr, settings.probeTimeoutMs);
            manager->m_probe = m_ownProbe;
        }
    }
    if (first && settings.Cache()) {
        m_own = new (std::nothrow) CacheScan(settings);
        if (m_own != nullptr) {
            manager->TakeCrashMarks(m_own);
            manager->ReadCache(m_own);
            manager->m_cacheScan = m_own;
        }
    }
}

ScanRun::~ScanRun() {
    if (m_own != nullptr) {
        m_manager->EndCacheScan(m_own);
        delete m_own;
    }
    if (m_ownProbe != nullptr) {
        delete m_ownProbe;  // ends the probe: no process or handle of it outlives the scan
        m_manager->m_isolating = false;
    }
    m_manager->m_cacheScan = m_outer;
    m_manager->m_probe = m_outerProbe;
    WAutoLock hold(&m_manager->m_lock);
    --m_manager->m_scanDepth;
}

void CAVPluginManager::TakeCrashMarks(CacheScan* scan) {
    const WCHAR* cacheFile = scan->settings.cacheFile;
    PathBuffer pattern, folder;
    if (!pattern.Assign(cacheFile) || !pattern.Append(L".*.loading") || !FolderOf(cacheFile, &folder)) {
        return;
    }
    WIN32_FIND_DATAW found;
    WBASELIB::WFileSearch search;
    for (bool more = search.Start(pattern.Text(), &found); more; more = search.Next(&found)) {
        PathBuffer markPath;
        if (!markPath.Assign(folder.Text()) || !markPath.Append(found.cFileName)) {
            continue;
        }
        OwnedBytes mark;
        // A mark whose owner lives is held open and cannot be taken.
        if (WBASELIB::TakeAbandonedMark(markPath.Text(), kMarkMaxBytes, &mark.data, &mark.size) != ERROR_SUCCESS) {
            continue;
        }
        scan->dirty = true;
        std::unique_ptr<CachedModule> crashed(new (std::nothrow) CachedModule());
        if (!crashed || !EntryFromCrashMark(mark.data, mark.size, crashed.get())) {
            continue;  // emptied: the owner ended between loads; or not a mark at all
        }
        if (scan->image.Append(crashed.get())) {
            crashed.release();
        }
    }
}

void CAVPluginManager::ReadCache(CacheScan* scan) {
    const WCHAR* cacheFile = scan->settings.cacheFile;
    OwnedBytes file;
    DWORD error = WBASELIB::ReadWholeFile(cacheFile, kCacheMaxBytes, &file.data, &file.size);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        scan->dirty = true;  // a missing file is an empty cache
    } else if (error == ERROR_FILE_TOO_LARGE) {
        LogLine(LogLines::kCacheInvalid, cacheFile, L"the file is larger than a cache can be");
        scan->dirty = true;
    } else if (error != ERROR_SUCCESS) {
        // Told at the end in one line: when the file cannot be written
        // either, that line says why.
        scan->readError = error;
        scan->dirty = true;
    } else {
        CacheImage read;
        CacheFault fault = read.Parse(file.data, file.size);
        if (fault != CacheFault::None) {
            LogLine(LogLines::kCacheInvalid, cacheFile, CacheFaultText(fault));
            scan->dirty = true;
        }
        // Each crash mark stands in place of its module's entry.
        int marked = scan->image.Count();
        for (int i = 0; i < read.Count(); ++i) {
            const CachedModule* entry = read.At(i);
            bool superseded = false;
            for (int m = 0; m < marked && !superseded; ++m) {
                superseded = SamePath(scan->image.At(m)->path, entry->path);
            }
            if (superseded) {
                continue;
            }
            std::unique_ptr<CachedModule> copy(new (std::nothrow) CachedModule());
            if (!copy) {
                scan->dirty = true;
                continue;
            }
            if (!CopyEntry(*entry, copy.get())) {
                scan->dirty = true;
                continue;
            }
            if (scan->image.Append(copy.get())) {
                copy.release();
            } else {
                scan->dirty = true;
            }
        }
    }
}

void CAVPluginManager::EndCacheScan(CacheScan* scan) {
    scan->mark.Close();
    int outside = KeepEntriesOutside(scan->image, scan->root, &m_otherRoots);
    if (scan->dirty || scan->matched + outside != scan->image.Count()) {
        if (WriteCache() && scan->readError != ERROR_SUCCESS) {
            WCHAR message[160];
            WBASELIB::DescribeSystemError(scan->readError, message, sizeof message / sizeof message[0]);
            LogLine(LogLines::kCacheUnreadable, scan->settings.cacheFile, message);
        }
    }
}

bool CAVPluginManager::WriteCache() {
    CacheWriter writer;
    WCHAR cacheFile[MAX_PATH];
    {
        WAutoLock hold(&m_lock);
        std::wmemcpy(cacheFile, m_options.cacheFile, MAX_PATH);
        for (int i = 0; i < m_modules.Count(); ++i) {
            const ModuleRecord& module = *m_modules.At(i);
            if (!module.identified || !module.keepInCache) {
                continue;
            }
            switch (module.state) {
                case AVMODULE_REFUSED:
                    writer.AddModule(module.Path(), module.identity, CachedState::Refused, module.detail, 0);
                    EndEntryVerdict(writer, module);
                    continue;
                case AVMODULE_CRASHED:
                    writer.AddModule(module.Path(), module.identity, CachedState::Crashed, module.detail, 0);
                    EndEntryVerdict(writer, module);
                    continue;
                case AVMODULE_HUNG:
                    writer.AddModule(module.Path(), module.identity, CachedState::Hung, module.detail, 0);
                    EndEntryVerdict(writer, module);
                    continue;
                case AVMODULE_LOADED:
                case AVMODULE_DEFERRED:
                    break;
                default:
                    continue;
            }
            if (module.indexCount != module.plugins) {
                continue;
            }
            writer.AddModule(module.Path(), module.identity, CachedState::Registered, S_OK, module.indexCount);
            LONG found = 0;
            for (int e = module.firstEntry; e >= 0 && e < m_registry.Count() && found < module.indexCount; ++e) {
                const PluginEntry* entry = m_registry.At(e);
                if (entry->library == module.library) {
                    writer.AddRecord(module.indices[found++], entry->info.desc);
                }
            }
            EndEntryVerdict(writer, module);
        }
        for (int i = 0; i < m_otherRoots.Count(); ++i) {
            writer.AddEntry(*m_otherRoots.At(i));  // one cache file serves every root a host scans
        }
    }
    const unsigned char* data = nullptr;
    DWORD size = 0;
    PathBuffer temporary;
    DWORD error = ERROR_OUTOFMEMORY;
    if (!SidePath(cacheFile, L".tmp", &temporary)) {
        error = ERROR_FILENAME_EXCED_RANGE;
    } else if (writer.Finish(&data, &size)) {
        error = WBASELIB::ReplaceFileWith(cacheFile, temporary.Text(), data, size);
    }
    if (error != ERROR_SUCCESS) {
        WCHAR message[160];
        WBASELIB::DescribeSystemError(error, message, sizeof message / sizeof message[0]);
        LogLine(LogLines::kCacheNotWritten, cacheFile, message);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- first use

HRESULT CAVPluginManager::LoadOnUse(PluginLibrary* library, bool nested) {
    WBASELIB::WLock* scanLock = ModuleScanLock();
    if (nested) {
        if (!scanLock->TryLock()) {
            // Waiting here could wait for a scan that waits for this manager.
            return HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK);
        }
    } else {
        scanLock->Lock();
    }
    HRESULT hr = LoadOnUseLocked(library);
    scanLock->Unlock();
    return hr;
}

HRESULT CAVPluginManager::LoadOnUseLocked(PluginLibrary* library) {
    // What to check, copied under the lock: the module's records and their indexes.
    LONG count = 0;
    std::unique_ptr<PluginEntry*[]> entries;
    std::unique_ptr<LONG[]> indices;
    {
        WAutoLock hold(&m_lock);
        ModuleRecord* module = FindModuleRecord(library);
        if (module == nullptr) {
            return E_FAIL;
        }
        if (module->state != AVMODULE_DEFERRED) {
            return module->state == AVMODULE_LOADED ? S_OK : module->detail;  // another thread got here first
        }
        count = module->indexCount;
        entries.reset(new (std::nothrow) PluginEntry*[static_cast<unsigned>(count > 0 ? count : 1)]);
        indices.reset(new (std::nothrow) LONG[static_cast<unsigned>(count > 0 ? count : 1)]);
        if (!entries || !indices) {
            return E_OUTOFMEMORY;
        }
        LONG found = 0;
        for (int e = module->firstEntry; e >= 0 && e < m_registry.Count() && found < count; ++e) {
            if (m_registry.At(e)->library == library) {
                entries[found] = m_registry.At(e);
                indices[found] = module->indices[found];
                ++found;
            }
        }
        count = found;
    }
    std::unique_ptr<AVPluginInfo[]> infos(new (std::nothrow) AVPluginInfo[static_cast<unsigned>(count > 0 ? count : 1)]);
    if (!infos) {
        return E_OUTOFMEMORY;
    }

    // Loaded as a scan loads: its own folder current meanwhile.
    HRESULT hr = S_OK;
    ModuleReason reason = ModuleReason::None;
    {
        PathBuffer folder;
        WBASELIB::WCurrentDirectoryScope currentDirectory;
        if (!currentDirectory.Saved() || !FolderOf(library->path, &folder)) {
            return E_OUTOFMEMORY;
        }
        currentDirectory.Enter(folder.Text());
        if (!library->dynamicLibrary.Load(library->path)) {
            DWORD error = GetLastError();
            hr = error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
            reason = ModuleReason::LoadFailed;
            LogLine(LogLines::kLoadOnUseFailed, static_cast<LONG>(error), library->path);
        } else {
            auto getCount = library->dynamicLibrary.GetFunctionAs<ZKAVPluginGetCountFn>(AVPLUGIN_GETCOUNT_EXPORT);
            auto getInfo = library->dynamicLibrary.GetFunctionAs<ZKAVPluginGetInfoFn>(AVPLUGIN_GETINFO_EXPORT);
            LONG reported = 0;
            bool same = getCount != nullptr && getInfo != nullptr && SUCCEEDED(getCount(&reported));
            for (LONG k = 0; same && k < count; ++k) {
                std::memset(&infos[k], 0, sizeof infos[k]);
                same = indices[k] < reported && SUCCEEDED(getInfo(indices[k], &infos[k])) &&
                       CheckPluginRecord(infos[k]) == RecordFault::None &&
                       std::memcmp(&infos[k].desc, &entries[k]->info.desc, sizeof(AVPluginDesc)) == 0;
            }
            if (!same) {
                hr = E_CHANGED_STATE;
                reason = ModuleReason::ChangedSinceCached;
                LogLine(LogLines::kChangedSinceCached, library->path);
                library->dynamicLibrary.Free();
            }
        }
    }

    bool rewrite = false;
    {
        WAutoLock hold(&m_lock);
        ModuleRecord* module = FindModuleRecord(library);
        if (SUCCEEDED(hr)) {
            for (LONG k = 0; k < count; ++k) {
                entries[k]->info = infos[k];  // the same description, now with its functions
            }
            if (module != nullptr) {
                module->state = AVMODULE_LOADED;
                module->flags &= ~AVMODULEF_REMEMBERED;  // a probed module stays marked so
            }
        } else if (module != nullptr) {
            module->state = AVMODULE_REFUSED;
            module->flags &= ~AVMODULEF_REMEMBERED;
            module->detail = hr;
            module->reason = reason;
            if (reason == ModuleReason::ChangedSinceCached) {
                module->keepInCache = false;  // its entry goes at this write
                rewrite = m_options.Cache();
            }
        }
    }
    if (SUCCEEDED(hr)) {
        LogLine(LogLines::kLoadedOnUse, library->path);
    }
    if (rewrite) {
        WriteCache();
    }
    return hr;
}

}  // namespace AVPluginManager

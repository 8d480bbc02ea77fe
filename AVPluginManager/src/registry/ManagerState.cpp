/*
 * Keeps the manager's shared lists of modules, plugin entries and libraries, with the scan's
 * summary and options, behind one lock. FindModuleRecord, FillCache, KeepUnsettled and
 * RegisterEntry take no lock themselves and rely on their caller holding it. A deferred module's
 * first use takes two steps: TakeDeferred copies out what is needed, and SettleFirstUse records
 * the outcome under a new hold of the lock. The cache is gathered from these lists under the lock
 * and saved after it is released.
 */
#include "registry/ManagerState.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "cache/OtherRoots.h"

#include "cache/CacheScan.h"

using WBASELIB::WAutoLock;

namespace AVPluginManager {

namespace {

// A registered module's records, read from the registry in order: its
// entries follow its first one, with others' between them.
struct RegisteredRecords {
    const OwnerList<PluginEntry>* registry;
    const ModuleRecord* module;
    // Where the next search of the registry starts: the module's first entry at first, negative
    // when it has none.
    int position;

    // Must be called with r rising from 0, since each call goes on where the last one stopped.
    // With entries of libraries A, B, A and firstEntry 0, r = 0 takes entry 0, and r = 1 passes
    // over entry 1 and takes entry 2. When the entries run out, desc is left as it was handed in.
    static void Next(void* context, LONG r, CachedRecord* out) {
        RegisteredRecords& self = *static_cast<RegisteredRecords*>(context);
        while (self.position >= 0 && self.position < self.registry->Count() &&
               self.registry->At(self.position)->library != self.module->library) {
            ++self.position;
        }
        out->index = self.module->indices[r];
        if (self.position >= 0 && self.position < self.registry->Count()) {
            out->desc = self.registry->At(self.position++)->info.desc;
        }
    }
};

}  // namespace

// The caller holds m_lock and uses the record under that same hold, since a new scan deletes the
// list's records.
ModuleRecord* ManagerState::FindModuleRecord(const PluginLibrary* library) {
    for (int i = 0; i < m_modules.Count(); ++i) {
        if (m_modules.At(i)->library == library) {
            return m_modules.At(i);
        }
    }
    return nullptr;
}

// Takes ownership of record whether or not it is listed, so the caller must not touch it
// afterwards.
void ManagerState::AddModuleRecord(ModuleRecord* record) {
    WAutoLock hold(&m_lock);
    if (!m_modules.Append(record)) {
        delete record;  // no memory: the module goes unlisted, its plugins stay registered
    }
}

// The retried mark lasts until the next outermost BeginScan clears it.
void ManagerState::ReplaceModuleRecord(LONG index, ModuleRecord* record) {
    WAutoLock hold(&m_lock);
    record->retried = true;
    m_modules.Replace(index, record);
}

bool ManagerState::ReserveModule() {
    WAutoLock hold(&m_lock);
    return m_modules.ReserveOneMore();
}

LONG ManagerState::ModuleCount() {
    WAutoLock hold(&m_lock);
    return m_modules.Count();
}

// True when the module's registered entries are the same plugins as records, in the same order.
// records must hold at least module.indexCount items. Descriptions are compared byte for byte, so
// unused bytes count as well.
bool ManagerState::EntriesMatch(const ModuleRecord& module, const CachedRecord* records) {
    WAutoLock hold(&m_lock);
    LONG found = 0;
    for (int i = module.firstEntry; i >= 0 && i < m_registry.Count() && found < module.indexCount; ++i) {
        const PluginEntry* entry = m_registry.At(i);
        if (entry->library != module.library) {
            continue;
        }
        const CachedRecord& expected = records[found];
        if (expected.index != module.indices[found] ||
            std::memcmp(&expected.desc, &entry->info.desc, sizeof(AVPluginDesc)) != 0) {
            return false;
        }
        ++found;
    }
    // Fewer entries in the registry than the module has indices is a mismatch too.
    return found == module.indexCount;
}

ScanSettings ManagerState::Options() {
    WAutoLock hold(&m_lock);
    return m_options;
}

// A nested scan only becomes the current one: the module list and the summary go on belonging to
// the outermost scan.
void ManagerState::BeginScan(Scan* scan, bool outermost, bool rescan) {
    WAutoLock hold(&m_lock);
    if (outermost) {
        if (!rescan) {
            m_modules.DeleteAll();  // the module list starts afresh
        }
        m_summary = ScanSummary();
        m_summary.any = true;
        // With 12 modules listed, a rescan gets 12 here and its own start at that index; a fresh
        // scan gets 0, the list having just been emptied.
        m_summary.firstModule = m_modules.Count();  // a rescan's own modules are appended
        for (int m = 0; m < m_modules.Count(); ++m) {
            m_modules.At(m)->retried = false;  // the modules a rescan describes again are its own
        }
        m_summary.flags = rescan ? AVSCANR_RESCAN : 0;
        m_summary.running = true;
        m_summary.started = GetTickCount64();
    }
    m_scan = scan;
}

// outer is the scan that becomes current again, the counterpart of the pointer BeginScan replaced.
void ManagerState::EndScan(Scan* outer) {
    WAutoLock hold(&m_lock);
    m_scan = outer;
}

void ManagerState::KeepRoot(const WCHAR* root) {
    WAutoLock hold(&m_lock);
    // Copies at most MAX_PATH - 1 units, so a root that long is terminated only by a zero already
    // standing after them.
    std::wcsncpy(m_root, root, MAX_PATH - 1);
}

void ManagerState::EndSummary(const ScanSummary& ended) {
    WAutoLock hold(&m_lock);
    // Added to the flags, not assigned, to keep the rescan flag BeginScan set. The details below
    // are likewise replaced only by a failure.
    m_summary.flags |= ended.flags;
    if (FAILED(ended.cacheDetail)) {
        m_summary.cacheDetail = ended.cacheDetail;
    }
    if (FAILED(ended.probeDetail)) {
        m_summary.probeDetail = ended.probeDetail;
    }
    m_summary.probesStarted = ended.probesStarted;
    m_summary.elapsedMs = static_cast<DWORD>(GetTickCount64() - m_summary.started);
    m_summary.running = false;
}

// Returns the entry's index in the registry, or -1 when there was no memory, and then the entry is
// still the caller's.
LONG ManagerState::AddEntry(PluginEntry* entry) {
    WAutoLock hold(&m_lock);
    return RegisterEntry(entry) ? m_registry.Count() - 1 : -1;
}

// S_OK hands the module to the caller to load. S_FALSE means it is loaded already, and any other
// state gives the module's stored detail.
HRESULT ManagerState::TakeDeferred(const PluginLibrary* library, DeferredModule* deferred) {
    WAutoLock hold(&m_lock);
    ModuleRecord* module = FindModuleRecord(library);
    if (module == nullptr) {
        return E_FAIL;
    }
    if (module->state != AVMODULE_DEFERRED) {
        return module->state == AVMODULE_LOADED ? S_FALSE : module->detail;  // another thread got here first
    }
    LONG count = module->indexCount;
    deferred->entries.reset(new (std::nothrow) PluginEntry*[static_cast<unsigned>(count > 0 ? count : 1)]);
    deferred->indices.reset(new (std::nothrow) LONG[static_cast<unsigned>(count > 0 ? count : 1)]);
    if (!deferred->entries || !deferred->indices) {
        return E_OUTOFMEMORY;
    }
    // The library's nth entry in the registry goes with the module's nth index. The pointers are
    // to the registry's own entries, which SettleFirstUse fills in later, and count is the number
    // really found.
    LONG found = 0;
    for (int e = module->firstEntry; e >= 0 && e < m_registry.Count() && found < count; ++e) {
        if (m_registry.At(e)->library == library) {
            deferred->entries[found] = m_registry.At(e);
            deferred->indices[found] = module->indices[found];
            ++found;
        }
    }
    deferred->count = found;
    deferred->identity = module->identity;
    deferred->identified = module->identified;
    deferred->isolated = m_options.Isolate();
    deferred->diedLoading = module->diedLoading;
    deferred->complete = !module->recordsPassedOver;
    // Without a cache, cacheFile is left as the caller had it.
    if (m_options.Cache()) {
        std::wmemcpy(deferred->cacheFile, m_options.cacheFile, MAX_PATH);
    }
    return S_OK;
}

// Returns true when the caller should write the cache, so that the entry of a module whose file
// changed disappears from it. infos is read only on success and must then hold one item for each
// of deferred's entries, in their order.
bool ManagerState::SettleFirstUse(const PluginLibrary* library, HRESULT result, ModuleReason reason,
                                  const DeferredModule& deferred, const AVPluginInfo* infos) {
    WAutoLock hold(&m_lock);
    ModuleRecord* module = FindModuleRecord(library);
    if (SUCCEEDED(result)) {
        for (LONG k = 0; k < deferred.count; ++k) {
            deferred.entries[k]->info = infos[k];  // the same description, now with its functions
        }
        if (module != nullptr) {
            module->state = AVMODULE_LOADED;
            module->flags &= ~AVMODULEF_REMEMBERED;  // a probed module stays marked so
        }
        return false;
    }
    if (module == nullptr) {
        return false;
    }
    module->state = AVMODULE_REFUSED;
    module->flags &= ~AVMODULEF_REMEMBERED;
    module->detail = result;
    module->reason = reason;
    module->StampFailure();
    if (reason == ModuleReason::ChangedSinceCached || reason == ModuleReason::ChangedSinceProbed) {
        module->Forget();  // its entry goes at this write
        return m_options.Cache();
    }
    return false;
}

bool ManagerState::AppendLibrary(PluginLibrary* library) {
    WAutoLock hold(&m_lock);
    return m_libraries.Append(library);
}

// landed may be null when landedCount is 0. unsettled is the earlier cache's content, given while
// a scan still has modules to reach.
bool ManagerState::WriteCache(DWORD* error, bool tell, const CacheImage* unsettled, const CachedModule* const* landed,
                              int landedCount, bool flush) {
    CacheWriter writer;
    WCHAR cacheFile[MAX_PATH];
    {
        WAutoLock hold(&m_lock);
        std::wmemcpy(cacheFile, m_options.cacheFile, MAX_PATH);
        FillCache(writer);
        for (int i = 0; i < landedCount; ++i) {
            writer.AddEntry(*landed[i]);
        }
        if (unsettled != nullptr) {
            KeepUnsettled(writer, *unsettled, landed, landedCount);
        }
    }
    // Saved after the lock is released, from the copied path, so that a slow disk does not hold up
    // threads that need the lists.
    return SaveCacheFile(cacheFile, writer, error, tell, flush);
}

// The caller holds m_lock: the entries are read straight from the lists.
void ManagerState::FillCache(CacheWriter& writer) {
    for (int i = 0; i < m_modules.Count(); ++i) {
        const ModuleRecord& module = *m_modules.At(i);
        if (module.state == AVMODULE_SKIPPED && module.unsettledEntry) {
            writer.AddEntry(*module.unsettledEntry);  // not settled: its entry stays as it was
            continue;
        }
        if (!module.identified || !module.KeepsEntry()) {
            continue;
        }
        CacheEntryView entry;
        entry.path = module.Path();
        entry.identity = module.identity;
        entry.verdict = &module;
        WCHAR made[kVerdictSentenceUnits] = {};
        RegisteredRecords records = {&m_registry, &module, module.firstEntry};
        if (module.Registered()) {
            // A module that has 5 plugins but only 4 indices is left out whole.
            if (module.indexCount != module.plugins) {
                continue;  // its entry could not be complete
            }
            entry.recordCount = module.indexCount;
            // records and made live only for this turn of the loop, so the view given to the
            // writer must be used up within Add.
            entry.record = &RegisteredRecords::Next;
            entry.context = &records;
        } else if (!module.sentence) {
            ModuleReasonText(module, made, kVerdictSentenceUnits);
            entry.madeSentence = made;
        }
        writer.Add(entry);  // a state the file does not hold (skipped) writes nothing
    }
    for (int i = 0; i < m_otherRoots.Count(); ++i) {
        writer.AddEntry(*m_otherRoots.At(i));  // one cache file serves every root a host scans
    }
}

// Adds each entry of the earlier cache whose path is not yet covered by a listed module, another
// root's entry or a landed one, so that newer results win and no path is written twice.
void ManagerState::KeepUnsettled(CacheWriter& writer, const CacheImage& unsettled, const CachedModule* const* landed,
                                 int landedCount) const {
    // A module the scan has not reached yet is as the file says: dropping its
    // entry would make a start after a kill load or probe it again. Written
    // every 64 modules of scans of thousands, so each path's key is compared
    // before the paths themselves.
    const int modules = m_modules.Count();
    // The keys only save time. Without memory for them every path is compared in full, with the
    // same result, and an equal key is still confirmed by SamePath because different paths can
    // share one.
    std::unique_ptr<DWORD[]> keys(new (std::nothrow) DWORD[modules > 0 ? modules : 1]);
    for (int m = 0; keys && m < modules; ++m) {
        keys[m] = PathHash(m_modules.At(m)->Path());
    }
    std::unique_ptr<DWORD[]> landedKeys(new (std::nothrow) DWORD[landedCount > 0 ? landedCount : 1]);
    for (int l = 0; landedKeys && l < landedCount; ++l) {
        landedKeys[l] = PathHash(landed[l]->path);
    }
    for (int i = 0; i < unsettled.Count(); ++i) {
        const CachedModule& entry = *unsettled.At(i);
        const DWORD key = PathHash(entry.path);
        bool standsFor = false;
        for (int m = 0; m < modules && !standsFor; ++m) {
            standsFor = (!keys || keys[m] == key) && SamePath(m_modules.At(m)->Path(), entry.path);
        }
        for (int o = 0; o < m_otherRoots.Count() && !standsFor; ++o) {
            standsFor = SamePath(m_otherRoots.At(o)->path, entry.path);
        }
        for (int l = 0; l < landedCount && !standsFor; ++l) {
            standsFor = (!landedKeys || landedKeys[l] == key) && SamePath(landed[l]->path, entry.path);
        }
        if (!standsFor) {
            writer.AddEntry(entry);
        }
    }
}

// Puts the entry in both the list and its index or in neither: when the index has no memory, the
// append is undone, so the two never disagree.
bool ManagerState::RegisterEntry(PluginEntry* entry) {
    if (!m_registry.Append(entry)) {
        return false;
    }
    if (!m_registryIndex.Add(entry)) {
        m_registry.ForgetLast();  // the caller keeps the entry
        return false;
    }
    return true;
}

}  // namespace AVPluginManager

#include "scan/FirstUse.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "ModuleLog.h"
#include "cache/CrashMark.h"
#include "describe/DescribeModule.h"
#include "registry/ManagerState.h"
#include "scan/CallGate.h"

#ifndef E_CHANGED_STATE
#define E_CHANGED_STATE static_cast<HRESULT>(0x8000000CL)
#endif


namespace AVPluginManager {

namespace {

// The records a deferred module was registered with, asked for again: each
// registered index compared with its registered description, and every
// other index the module counts now described too, which must still fail
// the record checks. A module that describes a valid record its entry
// lacks (its count grown, a record refused at the scan valid now, an entry
// missing one) has changed as surely as one that describes fewer. Only
// when a record it was described with could not be registered (no memory)
// are the other indexes passed over unasked: which of them it had is not
// known then, and its entry goes at the next write anyway.
class SameRecords : public DescribeSink {
public:
    SameRecords(const LONG* indices, PluginEntry* const* entries, AVPluginInfo* infos, LONG count, bool complete)
        : m_indices(indices), m_entries(entries), m_infos(infos), m_count(count), m_complete(complete) {}

    LONG Counted(LONG count) override { return count; }
    AVPluginInfo* RecordSlot(LONG index) override {
        if (!m_same) {
            return nullptr;  // changed already: nothing more is asked
        }
        m_registered = m_next < m_count && m_indices[m_next] == index;
        if (!m_registered && !m_complete) {
            return nullptr;
        }
        AVPluginInfo* slot = m_registered ? &m_infos[m_next] : &m_unregistered;
        std::memset(slot, 0, sizeof *slot);
        return slot;
    }
    void Record(LONG, HRESULT result, RecordFault fault) override {
        const bool valid = SUCCEEDED(result) && fault == RecordFault::None;
        if (!m_registered) {
            m_same = !valid;
            return;
        }
        m_same = valid && std::memcmp(&m_infos[m_next].desc, &m_entries[m_next]->info.desc, sizeof(AVPluginDesc)) == 0;
        ++m_next;
    }
    // Every registered record described again, and alike, and no other valid.
    bool Same() const { return m_same && m_next == m_count; }

private:
    const LONG* m_indices;
    PluginEntry* const* m_entries;
    AVPluginInfo* m_infos;
    LONG m_count;
    bool m_complete;
    LONG m_next = 0;
    bool m_registered = false;     // the index asked last is one the module was registered with
    AVPluginInfo m_unregistered;   // where an index it was not registered with is described
    bool m_same = true;
};

// With isolation nothing unprobed is loaded: at its first use a deferred
// module must still be the file its scan identified (and the probe, or the
// cache a probe filled, described). A file that moved is refused rather than
// probed here, as a module whose records changed is: the next scan probes it.
// S_OK, E_CHANGED_STATE, or why the file cannot be read now.
HRESULT CheckUnchangedSinceScan(const WCHAR* path, bool identified, const WBASELIB::FileIdentity& scanned) {
    WBASELIB::FileIdentity now;
    if (!WBASELIB::GetFileIdentity(path, &now)) {
        DWORD error = GetLastError();
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    return identified && WBASELIB::SameIdentity(now, scanned) ? S_OK : E_CHANGED_STATE;
}

// The crash mark of first uses. First uses load one at a time, under the
// module-wide scan lock, so one mark serves every manager's: opened beside
// the cache file a first use needs and kept (emptied) until the module
// unloads or another cache file is needed, so that a first use costs two
// writes of the mark, not a file made and deleted.
CrashMark g_useMark;
WCHAR g_useMarkCache[MAX_PATH];

CrashMark& UseMark(const WCHAR* cacheFile) {
    if (!g_useMark.IsOpen() || std::wcscmp(g_useMarkCache, cacheFile) != 0) {
        g_useMark.Close();
        std::wmemcpy(g_useMarkCache, cacheFile, MAX_PATH);
        g_useMark.Open(cacheFile);
    }
    return g_useMark;
}

}  // namespace

HRESULT FirstUse::Load(ManagerState& manager, PluginLibrary* library) {
    CallGate gate(manager, CallGate::Call::FirstUse);
    if (FAILED(gate.Result())) {
        return gate.Result();
    }
    return LoadLocked(manager, library);
}

HRESULT FirstUse::LoadLocked(ManagerState& manager, PluginLibrary* library) {
    // What to check, copied under the lock: the module's records and their indexes.
    DeferredModule deferred;
    HRESULT taken = manager.TakeDeferred(library, &deferred);
    if (taken != S_OK) {
        return SUCCEEDED(taken) ? S_OK : taken;
    }
    const LONG count = deferred.count;
    std::unique_ptr<AVPluginInfo[]> infos(new (std::nothrow) AVPluginInfo[static_cast<unsigned>(count > 0 ? count : 1)]);
    if (!infos) {
        return E_OUTOFMEMORY;
    }

    HRESULT hr = S_OK;
    ModuleReason reason = ModuleReason::None;
    if (deferred.isolated) {
        hr = CheckUnchangedSinceScan(library->path, deferred.identified, deferred.identity);
        if (hr == E_CHANGED_STATE) {
            reason = ModuleReason::ChangedSinceProbed;
            LogLine(LogLines::kChangedSinceCached, library->path);
        } else if (FAILED(hr)) {
            reason = ModuleReason::LoadFailed;
            LogLine(LogLines::kLoadOnUseFailed, static_cast<LONG>(HRESULT_CODE(hr)), library->path);
        }
    }

    // Loaded as a scan loads: its own folder current meanwhile, and with the
    // cache a crash mark naming it, so a module that kills the host at its
    // first use is remembered as one that kills it at a scan.
    if (SUCCEEDED(hr)) {
        CrashMark* mark =
            deferred.cacheFile[0] != L'\0' && deferred.identified ? &UseMark(deferred.cacheFile) : nullptr;
        bool marked = mark != nullptr && mark->Name(library->path, deferred.identity, deferred.diedLoading);
        SameRecords same(deferred.indices.get(), deferred.entries.get(), infos.get(), count, deferred.complete);
        DescribeSettings settings;
        settings.folder = FolderRule::EnterOrStop;
        DescribeResult result = DescribeModule(library->path, library->dynamicLibrary, settings, same);
        if (marked) {
            mark->Clear();
        }

        if (result.fault == DescribeFault::NoFolder) {
            return E_OUTOFMEMORY;
        }
        if (result.fault == DescribeFault::LoadFailed) {
            DWORD error = result.error;
            hr = error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
            reason = ModuleReason::LoadFailed;
            LogLine(LogLines::kLoadOnUseFailed, static_cast<LONG>(error), library->path);
        } else if (result.fault != DescribeFault::None || !same.Same()) {
            hr = E_CHANGED_STATE;
            reason = ModuleReason::ChangedSinceCached;
            LogLine(LogLines::kChangedSinceCached, library->path);
            library->dynamicLibrary.Free();
        }
    }

    bool rewrite = manager.SettleFirstUse(library, hr, reason, deferred, infos.get());
    if (SUCCEEDED(hr)) {
        LogLine(LogLines::kLoadedOnUse, library->path);
    }
    if (rewrite) {
        manager.WriteCache();
    }
    return hr;
}

}  // namespace AVPluginManager

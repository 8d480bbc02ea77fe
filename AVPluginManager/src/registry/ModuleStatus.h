// What one scan learned of each AVPlugin_*.dll file it met, in scan order:
// the state a host reads through GetModuleStatus and what the cache keeps.
// Small on purpose: a loaded module's path lives in its PluginLibrary, and
// the sentence for a person is made from the reason when it is asked for,
// unless the verdict brought one of its own.
#pragma once

#include <windows.h>

#include <memory>

#include "AVPluginManager/IAVPluginManager3.h"
#include "BaseLib/WFile.h"
#include "cache/CacheFile.h"
#include "describe/PluginRecords.h"
#include "ModuleVerdict.h"

namespace AVPluginManager {

// Why a module is in its state; each has one sentence.
enum class ModuleReason : unsigned char {
    None,
    PathTooLong,
    NoMemory,
    LoadFailed,
    ExportMissing,
    CountFailed,
    NoRecords,
    RememberedRefusal,
    RememberedCrash,
    ChangedSinceCached,
    Probed,          // the isolated probe's verdict; its sentence is the record's own
    RememberedHang,
    ChangedSinceProbed,  // with isolation: its file is no longer the one the probe described
    Skipped,         // skipped by the host or by a cancelled scan
    HostSkipped,     // skipped by the host, asked to be remembered so (AVSCANCB_SKIP_REMEMBER)
};
// The last reason: every one from None to it has its sentence.
constexpr ModuleReason kLastModuleReason = ModuleReason::HostSkipped;

// Why the first record a module described could not be registered.
enum class RecordRefusal : unsigned char { None, InfoFailed, NullFunction, NameNotTerminated };

// The module's verdict (its state, flags, detail, time and own sentence) and what the status adds.
struct ModuleRecord : ModuleVerdict {
    LONG plugins = 0;
    ModuleReason reason = ModuleReason::None;
    bool identified = false;       // identity below was read from the file
    bool wantIndices = false;      // the scan keeps a cache: note each record's plugin index
    bool diedLoading = false;      // a host died loading this file before: a death now convicts it
    bool recordsPassedOver = false;  // deferred: a record it was described with could not be registered (no memory)
    RecordRefusal refusal = RecordRefusal::None;  // why the first record refused was
    signed char refusedSlot = -1;  // with NullFunction: the slot (AVPLUGIN_SLOT_*) found null
    LONG refusedRecord = -1;       // the first record that could not be registered
    PluginLibrary* library = nullptr;  // kept or deferred: the path is its path
    std::unique_ptr<WCHAR[]> ownPath;    // otherwise a copy of the path
    WBASELIB::FileIdentity identity;
    std::unique_ptr<LONG[]> indices;  // with the cache: the plugin index of each registered record, in order
    LONG indexCount = 0;
    LONG indexCapacity = 0;
    LONG firstEntry = -1;          // registry position of its first record; the others follow it
    // Skipped: the current cache entry it had, written back as it was, so
    // that a skip or a cancel loses no verdict; null when it had none.
    std::unique_ptr<CachedModule> unsettledEntry;
    bool retry = false;    // RetryModule marked it: the next rescan describes it again, at this index
    bool retried = false;  // the last rescan described it again here: one of that scan's modules

    ModuleRecord() = default;
    ModuleRecord(const ModuleRecord&) = delete;
    ModuleRecord& operator=(const ModuleRecord&) = delete;

    const WCHAR* Path() const { return library != nullptr ? library->path : (ownPath ? ownPath.get() : L""); }
    // Keeps a copy of path for a module without a library record.
    bool CopyPath(const WCHAR* path);
    // Makes room to note one more plugin index; then PushIndex cannot fail.
    bool ReserveIndex();
    void PushIndex(LONG index) { indices[indexCount++] = index; }
    // Notes the first record that could not be registered; later ones add nothing.
    void NoteRefusedRecord(LONG index, RecordRefusal why, int slot) {
        if (refusedRecord < 0) {
            refusedRecord = index;
            refusal = why;
            refusedSlot = static_cast<signed char>(slot);
        }
    }

    // Whether the cache file is to hold an entry from this record.
    bool KeepsEntry() const { return m_keepsEntry; }
    // Nothing of it is remembered: its verdict is not one on its file (a
    // skip, the probe's own failure, a want of memory), or it is to be
    // tried again (a retry, a file that changed since it was registered).
    void Forget() { m_keepsEntry = false; }
    // Memory ran out for a part of its entry (its path, a record, a plugin
    // index): an entry written from it would not be right.
    void LoseEntry() { m_keepsEntry = false; }

private:
    bool m_keepsEntry = true;
};

// Fills status (cbSize already checked) from record.
void FillModuleStatus(const ModuleRecord& record, AVModuleStatus* status);

// The sentence for reason with detail, as GetModuleStatus gives it.
void ModuleReasonText(ModuleReason reason, HRESULT detail, WCHAR* buffer, std::size_t capacity);
// The same for a record: its own sentence when it has one.
void ModuleReasonText(const ModuleRecord& record, WCHAR* buffer, std::size_t capacity);
// "The module described no plugin validly", naming the first record refused
// and why when index is not negative.
void NoValidRecordText(LONG index, RecordRefusal why, const WCHAR* function, WCHAR* buffer, std::size_t capacity);

}  // namespace AVPluginManager

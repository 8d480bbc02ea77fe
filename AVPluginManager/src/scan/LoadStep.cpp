// The "loaded" step, at the module's turn: the module loaded into this
// process and described there (DescribeModule), each record that passes the
// record checks registered in index order as it is read. A kept module
// stays loaded until the manager is destroyed, even when none of its
// records could be registered. Where it loads (its folder current, under
// which lock) is the scan's load place (LoadPlace.h); with the cache it
// loads under the crash mark that names it, and each record's plugin index
// is noted for the cache entry.
#include <cwchar>
#include <memory>
#include <new>

#include "ModuleLog.h"
#include "describe/DescribeModule.h"
#include "registry/ManagerState.h"
#include "scan/StepList.h"


namespace AVPluginManager {

// Where a module loaded here puts what it describes: its library joins the
// manager's list once it counted, each record becomes a registry entry.
class HostRecords : public DescribeSink {
public:
    HostRecords(ManagerState& manager, std::unique_ptr<PluginLibrary>& library, LoadNotes& notes)
        : m_manager(manager), m_library(library), m_kept(library.get()), m_notes(notes) {}

    // The module joins the library list before any of its records is
    // registered, and the list owns its record only once that append has
    // succeeded. So no registered entry can point at a module outside the
    // list, whatever a plugin's info export does meanwhile (an InitPlugins
    // entered again from it appends modules of its own). A module that gets
    // this far is kept whether or not a record registers, so joining first
    // changes no outcome; the list stays in load order.
    LONG Counted(LONG count) override {
        m_kept->pluginCount = count;
        if (!m_manager.AppendLibrary(m_kept)) {
            return -1;  // no memory: the record goes and unloads the module
        }
        m_library.release();
        m_notes.Kept(m_kept);
        return count;
    }

    AVPluginInfo* RecordSlot(LONG) override {
        // Without memory for its entry the index is passed over unasked.
        m_pending.reset(new (std::nothrow) PluginEntry());
        return m_pending ? &m_pending->info : nullptr;
    }

    void Record(LONG index, HRESULT result, RecordFault fault) override {
        std::unique_ptr<PluginEntry> entry = std::move(m_pending);
        if (FAILED(result)) {
            LogLine(LogLines::kInfoFailed, index, m_kept->path);
            m_notes.RecordRefused(index, RecordRefusal::InfoFailed, nullptr);
            return;
        }
        switch (fault) {
            case RecordFault::NullFunction:
                LogLine(LogLines::kNullFunction, index, m_kept->path);
                m_notes.RecordRefused(index, RecordRefusal::NullFunction, &entry->info);
                return;
            case RecordFault::NameNotTerminated:
                LogLine(LogLines::kNameNotTerminated, index, m_kept->path);
                m_notes.RecordRefused(index, RecordRefusal::NameNotTerminated, nullptr);
                return;
            case RecordFault::None:
                break;
        }
        entry->instanceCount = 0;
        entry->library = m_kept;
        PluginEntry* registered = entry.get();
        m_notes.MakeRoom();
        LONG position = m_manager.AddEntry(registered);
        if (position < 0) {
            return;  // no memory: the index is passed over, as when its record cannot be allocated
        }
        m_notes.Registered(index, position);
        entry.release();
        LogLine(LogLines::kRegistered, index, registered->info.desc.name, m_kept->path);
    }

private:
    ManagerState& m_manager;
    std::unique_ptr<PluginLibrary>& m_library;
    PluginLibrary* m_kept;
    LoadNotes& m_notes;
    std::unique_ptr<PluginEntry> m_pending;
};

void LoadIntoHost(ManagerState& manager, const WCHAR* path, ModuleRecord* record) {
    if (path == nullptr) {
        return;
    }
    LogLine(LogLines::kTryLoad, path);
    LoadNotes notes(record, path);

    std::unique_ptr<PluginLibrary> library(new (std::nothrow) PluginLibrary());
    if (!library) {
        notes.Refused(ModuleReason::NoMemory, E_OUTOFMEMORY);
        return;
    }
    std::size_t length = std::wcslen(path);
    if (length >= MAX_PATH) {
        LogLine(LogLines::kModulePathTooLong, path);
        notes.Refused(ModuleReason::PathTooLong, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
        return;
    }
    std::wmemcpy(library->path, path, length + 1);
    PluginLibrary* described = library.get();

    HostRecords records(manager, library, notes);
    DescribeResult result = DescribeModule(described->path, described->dynamicLibrary, DescribeSettings(), records);
    switch (result.fault) {
        case DescribeFault::None:
            break;
        case DescribeFault::LoadFailed: {
            LONG error = static_cast<LONG>(result.error);
            LogLine(LogLines::kLoadFailed, described->path, error);
            notes.Refused(ModuleReason::LoadFailed, error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL);
            return;
        }
        case DescribeFault::ExportMissing:
            LogLine(LogLines::kExportMissing, described->path);
            notes.Refused(ModuleReason::ExportMissing, E_FAIL);
            return;
        case DescribeFault::CountFailed:
            LogLine(LogLines::kCountFailed, described->path);
            notes.Refused(ModuleReason::CountFailed, result.detail);
            return;
        case DescribeFault::Stopped:
        case DescribeFault::NoFolder:
        case DescribeFault::OtherMachine:
        case DescribeFault::TooManyRecords:
            notes.Refused(ModuleReason::NoMemory, E_OUTOFMEMORY);
            return;
    }
    LogLine(LogLines::kModuleKept, path);
}

namespace {

class LoadStep : public ScanStep {
public:
    bool NeedsTurn(const ModuleJob& job) const override {
        return job.stage == JobStage::Moving || job.stage == JobStage::ToLoad || job.stage == JobStage::Unlisted;
    }
    void Move(ScanContext& scan, ModuleJob& job) const override {
        if (job.stage == JobStage::Unlisted) {
            // No memory for its record: loaded as in the default mode, unlisted.
            scan.place->Load(scan.manager, job.path, nullptr, nullptr);
            job.stage = JobStage::Refused;
            return;
        }
        if (job.stage != JobStage::Moving && job.stage != JobStage::ToLoad) {
            return;
        }
        if (scan.Cancelled()) {
            job.stage = JobStage::Skipped;  // a cancel loads nothing more
            return;
        }
        Load(scan, job);
        job.stage = JobStage::Loaded;
    }

protected:
    ~LoadStep() = default;
    virtual void Load(ScanContext& scan, ModuleJob& job) const {
        scan.place->Load(scan.manager, job.path, job.record.get(), nullptr);
    }
};

class PlainLoadStep final : public LoadStep {};

class CachedLoadStep final : public LoadStep {
protected:
    void Load(ScanContext& scan, ModuleJob& job) const override {
        job.record->wantIndices = true;
        scan.place->Load(scan.manager, job.path, job.record.get(), &scan.cache->Mark());
    }
};

const PlainLoadStep kPlain;
const CachedLoadStep kCached;

}  // namespace

const ScanStep* LoadStepFor(const ScanContext& context) {
    return context.cache != nullptr ? static_cast<const ScanStep*>(&kCached) : &kPlain;
}

}  // namespace AVPluginManager

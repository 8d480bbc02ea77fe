// Plugin discovery and loading.
//
// InitPlugins resolves the plugin root (the caller's path, made absolute and
// ending in a backslash, or the default folder beside this module) and walks
// it in the order and to the depth DiscoveryRule.h declares
// (PluginFolderWalk.h). While a folder's candidates load, that folder is the
// process's current directory, so that a plugin's own dependencies resolve
// beside it; the previous one is restored on every way out.
//
// TryLoadPluginDll keeps a module that loads, has both exports and reports at
// least one plugin; each record the module describes is checked, then
// registered in index order. A kept module stays loaded until the manager is
// destroyed, even when none of its records could be registered.
//
// Paths live in MAX_PATH buffers. A path that does not fit is refused with a
// log line rather than cut, since a cut path can name another file.
#include "PluginDiscovery.h"

#include <cwchar>
#include <new>

#include "AVPluginManager/DiscoveryRule.h"
#include "AVPluginManager/PluginFolderWalk.h"
#include "BaseLib/WCurrentDirectoryScope.h"
#include "BaseLib/WFullPath.h"
#include "BaseLib/WModulePath.h"
#include "CAVPluginManager.h"
#include "ModuleLog.h"
#include "ModuleScan.h"
#include "ThisModule.h"
#include "PathBuffer.h"

using WBASELIB::WAutoLock;

namespace AVPluginManager {

static WCHAR g_moduleDirectory[MAX_PATH];

const WCHAR* GetModuleDirectory(HMODULE module) {
    WCHAR path[MAX_PATH];
    DWORD length = WBASELIB::GetModuleFilePath(module, path);
    if (length == 0) {
        return nullptr;
    }
    // Keep the drive and directory: everything up to the last separator.
    DWORD end = 0;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == L'\\' || path[i] == L'/') {
            end = i + 1;
        }
    }
    std::wmemcpy(g_moduleDirectory, path, end);
    g_moduleDirectory[end] = L'\0';
    return g_moduleDirectory;
}

// The root the caller asked for, absolute and ending in a backslash.
static bool ResolveGivenRoot(const WCHAR* path, PathBuffer* root) {
    WCHAR absolute[MAX_PATH];
    if (WBASELIB::IsRelativePath(path)) {
        // Each scan changes the current directory, so a relative root would
        // resolve against the wrong folder after the first one.
        if (!WBASELIB::GetAbsolutePath(path, absolute)) {
            LogLine(LogLines::kRootNotAbsolute, path);
            return false;
        }
        path = absolute;
    }
    if (!root->Assign(path) || (root->LastUnit() != L'\\' && !root->Append(L"\\"))) {
        LogLine(LogLines::kRootTooLong, path);
        return false;
    }
    return true;
}

static bool ResolveDefaultRoot(PathBuffer* root) {
    const WCHAR* moduleDirectory = GetModuleDirectory(GetThisModule());
    if (moduleDirectory == nullptr) {
        LogLine(LogLines::kModulePathUnreadable);
        return false;
    }
    if (!root->Assign(moduleDirectory) || !root->Append(DiscoveryRule::kDefaultFolder)) {
        LogLine(LogLines::kDefaultRootTooLong, moduleDirectory, DiscoveryRule::kDefaultFolder);
        return false;
    }
    return true;
}

// The manager's visitor of the walk: each folder current while its
// candidates load, each candidate offered to TryLoadPluginDll, and a log line
// for each path the walk passed over.
class CAVPluginManager::Scan : public PluginFolderVisitor {
public:
    explicit Scan(CAVPluginManager& manager) : m_manager(manager) {}

    void Folder(const WCHAR* folder, int, FolderCandidates& candidates) override {
        if (m_manager.m_cacheScan != nullptr) {
            // With the cache a folder becomes current only when a module in it loads.
            m_manager.VisitFolderWithCache(folder, candidates);
            return;
        }
        WBASELIB::WCurrentDirectoryScope currentDirectory;
        if (!currentDirectory.Saved()) {
            // Without a saved directory the scan could not put it back.
            LogLine(LogLines::kDirNotSaved, folder);
            return;
        }
        currentDirectory.Enter(folder);
        candidates.Visit();
    }

    void Candidate(const WCHAR*, const WCHAR* path) override { m_manager.ScanModule(path); }

    void TooLong(WalkTooLong part, const WCHAR* folder, const WCHAR* name) override {
        switch (part) {
            case WalkTooLong::ModulePattern:
                LogLine(LogLines::kDirPatternTooLong, folder);
                break;
            case WalkTooLong::FolderPattern:
                // The root's, while it is the only level whose subfolders are walked.
                LogLine(LogLines::kRootPatternTooLong, folder);
                break;
            case WalkTooLong::Subfolder:
                LogLine(LogLines::kSubDirTooLong, folder, name);
                break;
            case WalkTooLong::Candidate:
                LogLine(LogLines::kCandidateTooLong, folder, name);
                break;
        }
    }

private:
    CAVPluginManager& m_manager;
};

// One scan at a time in the whole module: each scan moves the process's
// current directory, and two interleaved scans would restore each other's
// folders. Taken before any module is loaded, never inside DllMain, and before
// a manager's own lock.
static WBASELIB::WLock g_scanLock;

WBASELIB::WLock* ModuleScanLock() { return &g_scanLock; }

HRESULT STDMETHODCALLTYPE CAVPluginManager::InitPlugins(const WCHAR* path) {
    bool initialized;
    {
        WAutoLock hold(&m_lock);
        initialized = !m_registry.Empty();
    }
    // An initialized manager answers without the scan lock, so a plugin
    // calling back under the manager's lock never waits for it. A call that
    // waited for another scan of this manager then sees that scan's result.
    WAutoLock scanning(initialized ? nullptr : &g_scanLock);
    if (!initialized) {
        WAutoLock hold(&m_lock);
        initialized = !m_registry.Empty();
    }
    if (initialized) {
        LogLine(LogLines::kAlreadyInitialized);
        return S_OK;
    }
    // The module list starts afresh, and the cache is read and written around the scan.
    ScanRun run(this);

    PathBuffer root;
    bool resolved = (path != nullptr && path[0] != L'\0') ? ResolveGivenRoot(path, &root) : ResolveDefaultRoot(&root);
    if (!resolved) {
        return S_OK;
    }
    LogLine(LogLines::kPluginPath, root.Text());
    if (m_cacheScan != nullptr) {
        m_cacheScan->SetRoot(root.Text());
    }

    Scan scan(*this);
    WalkPluginFolders(root.Text(), scan);
    return S_OK;
}

void CAVPluginManager::TryLoadPluginDll(const WCHAR* path) { TryLoadPluginDll(path, nullptr); }

void CAVPluginManager::TryLoadPluginDll(const WCHAR* path, ModuleRecord* record) {
    if (path == nullptr) {
        return;
    }
    LogLine(LogLines::kTryLoad, path);
    ModuleOutcome outcome(record, path);

    std::unique_ptr<PluginLibrary> library(new (std::nothrow) PluginLibrary());
    if (!library) {
        outcome.Refused(ModuleReason::NoMemory, E_OUTOFMEMORY);
        return;
    }
    std::size_t length = std::wcslen(path);
    if (length >= MAX_PATH) {
        LogLine(LogLines::kModulePathTooLong, path);
        outcome.Refused(ModuleReason::PathTooLong, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
        return;
    }
    std::wmemcpy(library->path, path, length + 1);

    if (!library->dynamicLibrary.Load(library->path)) {
        LONG error = static_cast<LONG>(GetLastError());
        LogLine(LogLines::kLoadFailed, library->path, error);
        outcome.Refused(ModuleReason::LoadFailed, error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL);
        return;
    }
    auto getCount = library->dynamicLibrary.GetFunctionAs<ZKAVPluginGetCountFn>(AVPLUGIN_GETCOUNT_EXPORT);
    auto getInfo = library->dynamicLibrary.GetFunctionAs<ZKAVPluginGetInfoFn>(AVPLUGIN_GETINFO_EXPORT);
    if (getCount == nullptr || getInfo == nullptr) {
        LogLine(LogLines::kExportMissing, library->path);
        outcome.Refused(ModuleReason::ExportMissing, E_FAIL);
        return;
    }
    HRESULT hr = getCount(&library->pluginCount);
    if (FAILED(hr) || library->pluginCount <= 0) {
        LogLine(LogLines::kCountFailed, library->path);
        outcome.Refused(ModuleReason::CountFailed, FAILED(hr) ? hr : E_FAIL);
        return;
    }
    // The module joins the library list before any of its records is
    // registered, and the list owns its record only once that append has
    // succeeded. So no registered entry can point at a module outside the
    // list, whatever a plugin's info export does meanwhile (an InitPlugins
    // entered again from it appends modules of its own). A module that gets
    // this far is kept whether or not a record registers, so joining first
    // changes no outcome; the list stays in load order.
    PluginLibrary* kept = library.get();
    bool joined;
    {
        WAutoLock hold(&m_lock);
        joined = m_libraries.Append(kept);
    }
    if (!joined) {
        outcome.Refused(ModuleReason::NoMemory, E_OUTOFMEMORY);
        return;  // no memory: the record goes and unloads the module
    }
    library.release();
    outcome.Kept(kept);

    for (LONG index = 0; index < kept->pluginCount; ++index) {
        std::unique_ptr<PluginEntry> entry(new (std::nothrow) PluginEntry());
        if (!entry) {
            continue;
        }
        if (FAILED(getInfo(index, &entry->info))) {
            LogLine(LogLines::kInfoFailed, index, kept->path);
            outcome.RecordRefused(index, RecordRefusal::InfoFailed, nullptr);
            continue;
        }
        switch (CheckPluginRecord(entry->info)) {
            case RecordFault::NullFunction:
                LogLine(LogLines::kNullFunction, index, kept->path);
                outcome.RecordRefused(index, RecordRefusal::NullFunction, &entry->info);
                continue;
            case RecordFault::NameNotTerminated:
                LogLine(LogLines::kNameNotTerminated, index, kept->path);
                outcome.RecordRefused(index, RecordRefusal::NameNotTerminated, nullptr);
                continue;
            case RecordFault::None:
                break;
        }
        entry->instanceCount = 0;
        entry->library = kept;
        PluginEntry* registered = entry.get();
        outcome.MakeRoom();
        bool appended;
        {
            WAutoLock hold(&m_lock);
            appended = RegisterEntry(registered);
            if (appended) {
                outcome.Registered(index, m_registry.Count() - 1);
            }
        }
        if (!appended) {
            continue;  // no memory: the index is passed over, as when its record cannot be allocated
        }
        entry.release();
        LogLine(LogLines::kRegistered, index, registered->info.desc.name, kept->path);
    }

    LogLine(LogLines::kModuleKept, path);
}

}  // namespace AVPluginManager

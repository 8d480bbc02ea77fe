#include "scan/LoadPlace.h"

#include "ModuleLog.h"
#include "scan/ModuleOutcome.h"
#include "scan/CallGate.h"

namespace AVPluginManager {

void WalkFolderPlace::EnterFolder(const WCHAR* folder) {
    LeaveFolder();
    m_scope.emplace();
    if (!m_scope->Saved()) {
        // Without a saved directory the scan could not put it back.
        LogLine(LogLines::kDirNotSaved, folder);
        m_scope.reset();
        m_refused = true;
        return;
    }
    m_scope->Enter(folder);
}

void WalkFolderPlace::LeaveFolder() {
    m_scope.reset();  // puts the caller's directory back
    m_refused = false;
}

void WalkFolderPlace::Load(ManagerState& manager, const WCHAR* path, ModuleRecord* record, CrashMark*) {
    LoadIntoHost(manager, path, record);
}

void OwnFolderPlace::EnterFolder(const WCHAR* folder) {
    m_folder = folder;  // made current only while one of its modules loads
    m_refused = false;
}

void OwnFolderPlace::LeaveFolder() {
    m_folder = nullptr;
    m_refused = false;
}

void OwnFolderPlace::Load(ManagerState& manager, const WCHAR* path, ModuleRecord* record, CrashMark* mark) {
    LoadGate loading;
    WBASELIB::WCurrentDirectoryScope folder;
    if (m_refused || m_folder == nullptr || !folder.Saved()) {
        if (!m_refused && m_folder != nullptr) {
            // Without a saved directory the scan could not put it back.
            LogLine(LogLines::kDirNotSaved, m_folder);
            m_refused = true;
        }
        if (record != nullptr) {
            RefuseForWantOfMemory(record, path);  // as the default mode, which passes such a folder over
        }
        return;
    }
    folder.Enter(m_folder);
    bool marked = mark != nullptr && record != nullptr && record->identified &&
                  mark->Name(path, record->identity, record->diedLoading);
    LoadIntoHost(manager, path, record);
    if (marked) {
        mark->Clear();
    }
}

}  // namespace AVPluginManager

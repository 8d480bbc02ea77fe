/*
 * Stages a single module file as a plugin root: Make copies it into a fresh temporary folder,
 * Restore turns the report's paths back to the given file after the scan, and the destructor
 * deletes copy and folder. Restore needs a successful Make, because m_file is set only at its end.
 */
#include "ModuleFolder.h"

#include <windows.h>

#include "FolderSurvey.h"
#include "HostSide/HostPaths.h"

namespace inspect {

bool ModuleFolder::Make(const std::wstring& file) {
    std::wstring temp = hostside::TempFolder();
    if (temp.empty()) return false;
    m_root = hostside::MakeUniqueFolder(temp, L"avplugin-inspect-");
    if (m_root.empty()) return false;
    std::wstring name = file.substr(file.find_last_of(L"\\/") + 1);
    m_copy = m_root + OfferedName(name);
    if (!CopyFileW(file.c_str(), m_copy.c_str(), TRUE)) return false;
    std::wstring folder = file.substr(0, file.find_last_of(L"\\/") + 1);
    WCHAR path[32767];
    DWORD length = GetEnvironmentVariableW(L"PATH", path, 32767);
    std::wstring value = folder + (length > 0 && length < 32767 ? L";" + std::wstring(path, length) : L"");
    SetEnvironmentVariableW(L"PATH", value.c_str());
    m_file = file;
    return true;
}

ModuleFolder::~ModuleFolder() {
    // The copy goes first, since RemoveDirectoryW removes only an empty folder. The two tests let
    // this clean up after a Make that failed partway.
    if (!m_copy.empty()) DeleteFileW(m_copy.c_str());
    if (!m_root.empty()) RemoveDirectoryW(m_root.c_str());
}

void ModuleFolder::Restore(Inspection* inspection) const {
    for (ModuleReport& module : inspection->load.modules) {
        if (CompareStringOrdinal(module.path.c_str(), -1, m_copy.c_str(), -1, TRUE) == CSTR_EQUAL) module.path = m_file;
    }
    inspection->load.root = m_file.substr(0, m_file.find_last_of(L"\\/") + 1);
    inspection->moduleFile = m_file;
    inspection->notes = NameNotes(m_file);
}

}  // namespace inspect

/*
 * Finds the built modules beside the running program and reads the process's current directory.
 */
#include "TestPaths.h"

#include <windows.h>

#include "HostSide/HostPaths.h"

namespace testing_support {

std::wstring BuildDir() { return hostside::ProgramFolder(); }

std::wstring BuiltModule(const wchar_t* fileName) { return BuildDir() + fileName; }

std::wstring CurrentDirectory() {
    // This size counts the final null while the second call's length does not, so the resize drops
    // it.
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, &dir[0]);
    dir.resize(length);
    return dir;
}

std::wstring FileName(const std::wstring& path) { return hostside::FileNameOf(path); }

}  // namespace testing_support

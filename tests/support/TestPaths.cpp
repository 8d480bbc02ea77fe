#include "TestPaths.h"

#include <windows.h>

namespace testing_support {

std::wstring BuildDir() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::wstring BuiltModule(const wchar_t* fileName) { return BuildDir() + fileName; }

std::wstring CurrentDirectory() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, &dir[0]);
    dir.resize(length);
    return dir;
}

std::wstring FileName(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

}  // namespace testing_support

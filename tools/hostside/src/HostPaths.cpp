/*
 * Finds the program's own file and folder, splits paths, and makes and removes folder trees
 * through the Win32 file functions. The functions that return a path answer a failure with an
 * empty string, and RemoveTree reports nothing. Folder strings keep their final separator, so a
 * name can be appended directly. Of the two MakeUniqueFolder forms, the shorter only picks a
 * starting number and the longer tries the names.
 */
#include "HostSide/HostPaths.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

#include "HostSide/UniqueHandle.h"

namespace hostside {

std::wstring ProgramPath() {
    // A program may live past MAX_PATH; the buffer grows until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        // A name that does not fit comes back cut, with the buffer size as its length, so only a
        // smaller length is a whole name. At 260 units, a path of 259 fits; one of 260 goes round
        // again with 520.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ProgramFolder() { return FolderOf(ProgramPath()); }

std::wstring FolderOf(const std::wstring& path) {
    size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
// name.
std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

std::wstring TempFolder() {
    WCHAR temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // When the buffer is too small the call returns the size it needs, not a length, so anything
    // above MAX_PATH means temp was not filled.
    return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(temp, length);
}

std::wstring ExtendedPath(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    std::wstring extended = L"\\\\?\\" + path;
    // The extended form takes no forward slashes.
    for (wchar_t& unit : extended) {
        if (unit == L'/') unit = L'\\';
    }
    return extended;
}

void RemoveTree(const std::wstring& dir) {
    if (dir.empty()) return;
    std::wstring base = ExtendedPath(dir);
    if (base.back() != L'\\') base += L'\\';
    WIN32_FIND_DATAW entry;
    UniqueFind find(FindFirstFileW((base + L"*").c_str(), &entry));
    if (find.Valid()) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = base + name;
            // Children go first, because RemoveDirectoryW takes only an empty folder.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find.Get(), &entry));
        // An open search handle would keep the folder from going away, so it is closed before the
        // removal below.
        find.Reset();
    }
    RemoveDirectoryW(base.c_str());
}

std::wstring MakeUniqueFolder(const std::wstring& parent, const std::wstring& prefix, unsigned long first) {
    if (parent.empty()) return std::wstring();
    for (unsigned long attempt = 0; attempt < 256; ++attempt) {
        wchar_t digits[9];
        // The mask keeps the number to eight digits, which with the terminator fill the nine
        // units; after ffffffff comes 00000000.
        swprintf(digits, 9, L"%08lx", (first + attempt) & 0xFFFFFFFFul);
        std::wstring folder = parent + prefix + digits + L"\\";
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        // Only a taken name is worth another number; a missing parent or denied access would fail
        // the same way 256 times.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
    }
    return std::wstring();
}

std::wstring MakeUniqueFolder(const std::wstring& parent, const std::wstring& prefix) {
    // Numbers that differ between processes and between calls; which one is
    // taken matters little, as a name that exists is passed over.
    static std::atomic<unsigned long long> state{0};
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    unsigned long long mixed = state.fetch_add(0x9E3779B97F4A7C15ull) ^ static_cast<unsigned long long>(counter.QuadPart) ^
                               (static_cast<unsigned long long>(GetCurrentProcessId()) << 40);
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    return MakeUniqueFolder(parent, prefix, static_cast<unsigned long>((mixed ^ (mixed >> 31)) & 0xFFFFFFFFull));
}

bool IsDirectory(const std::wstring& path) {
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
    // first.
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace hostside

#include "BaseLib/WFullPath.h"

#include <cwchar>

namespace WBASELIB {

static bool IsSeparator(WCHAR unit) { return unit == L'\\' || unit == L'/'; }

bool IsRelativePath(const WCHAR* path) {
    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        return false;
    }
    // C:\x is absolute, while C:x and \x count as relative: they depend on the current folder or
    // drive.
    bool driveLetter = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    return !(driveLetter && path[1] == L':' && IsSeparator(path[2]));
}

bool GetAbsolutePath(const WCHAR* path, WCHAR (&buffer)[MAX_PATH]) {
    DWORD length = GetFullPathNameW(path, MAX_PATH, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        buffer[0] = L'\0';
        return false;
    }
    return true;
}

bool FolderOf(const WCHAR* path, WCHAR (&folder)[MAX_PATH]) {
    std::size_t end = 0;
    for (std::size_t i = 0; path[i] != L'\0'; ++i) {
        if (IsSeparator(path[i])) {
            end = i + 1;
        }
    }
    folder[0] = L'\0';
    if (end == 0 || end >= MAX_PATH) {
        return false;
    }
    std::wmemcpy(folder, path, end);
    folder[end] = L'\0';
    return true;
}

}  // namespace WBASELIB

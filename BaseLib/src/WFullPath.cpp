/*
 * Tells relative paths from absolute ones and makes paths absolute, leaving the buffer empty on
 * failure.
 */
#include "BaseLib/WFullPath.h"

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

}  // namespace WBASELIB

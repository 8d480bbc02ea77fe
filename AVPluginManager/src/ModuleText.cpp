/*
 * Converts ANSI text to wide characters and derives a title from a module's file name, both into
 * caller buffers whose size is checked before writing.
 */
#include "ModuleText.h"

#include <cwchar>

#include "BaseLib/WModulePath.h"

namespace AVPluginManager {

int AnsiToWide(const char* source, WCHAR* dest, int capacity) {
    if (source == nullptr || dest == nullptr) {
        return 0;
    }
    int needed = MultiByteToWideChar(CP_ACP, 0, source, -1, nullptr, 0);
    // The count includes the terminator and capacity must exceed it: "abc" needs 4, so 5 is the
    // least accepted.
    if (capacity <= needed) {
        return 0;
    }
    int written = MultiByteToWideChar(CP_ACP, 0, source, -1, dest, capacity);
    if (written == 0) {
        dest[0] = L'\0';
    }
    return written;
}

int GetModuleTitle(HMODULE module, WCHAR* dest, int capacity) {
    if (dest == nullptr) {
        return 0;
    }
    WCHAR path[MAX_PATH];
    if (WBASELIB::GetModuleFilePath(module, path) == 0) {
        return 0;
    }
    const WCHAR* lastSlash = std::wcsrchr(path, L'\\');
    const WCHAR* title = lastSlash != nullptr ? lastSlash + 1 : path;
    // Searching only the file name keeps a dot in a folder name from counting.
    const WCHAR* lastDot = std::wcsrchr(title, L'.');
    std::size_t length = lastDot != nullptr ? static_cast<std::size_t>(lastDot - title) : std::wcslen(title);
    if (capacity <= 0 || length >= static_cast<std::size_t>(capacity)) {
        return 0;
    }
    std::wmemcpy(dest, title, length);
    dest[length] = L'\0';
    return 1;
}

}  // namespace AVPluginManager

/*
 * Gets a module's file path, treating a truncated one as failure: 0 and an empty buffer.
 */
#include "BaseLib/WModulePath.h"

namespace WBASELIB {

DWORD GetModuleFilePath(HMODULE module, WCHAR (&buffer)[MAX_PATH]) {
    DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        buffer[0] = L'\0';
        return 0;
    }
    return length;
}

}  // namespace WBASELIB

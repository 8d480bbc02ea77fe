// The full path of a loaded module's file.
#pragma once

#include <windows.h>

namespace WBASELIB {

// Writes the path of module's file (null: the process's program) into buffer
// and returns its length. Returns 0, with an empty buffer, when the platform
// fails or the path does not fit: a cut path would name another file.
DWORD GetModuleFilePath(HMODULE module, WCHAR (&buffer)[MAX_PATH]);

}  // namespace WBASELIB

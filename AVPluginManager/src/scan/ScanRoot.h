// The root a scan walks: the caller's path made absolute and ending in a
// backslash, or the default folder beside this module. Each way it cannot be
// formed writes its own line.
#pragma once

#include <windows.h>

#include "PathBuffer.h"

namespace AVPluginManager {

// path: the host's, or null or empty for the default folder.
bool ResolveScanRoot(const WCHAR* path, PathBuffer* root);

// Fills the module-directory buffer with the drive and directory of module's
// file, ending in a separator, and returns it; null when the file's path
// cannot be read whole. The buffer is module-wide: copy the text at once.
const WCHAR* GetModuleDirectory(HMODULE module);

}  // namespace AVPluginManager

// The directory of this module's file, on which the default plugin root is built.
#pragma once

#include <windows.h>

namespace AVPluginManager {

// Fills the module-directory buffer with the drive and directory of module's
// file, ending in a separator, and returns it; null when the file's path
// cannot be read whole. The buffer is module-wide: copy the text at once.
const WCHAR* GetModuleDirectory(HMODULE module);

}  // namespace AVPluginManager

// The directory of this module's file, on which the default plugin root is built.
#pragma once

#include <windows.h>

#include "BaseLib/WLock.h"

namespace AVPluginManager {

// The module-wide lock that lets one scan run at a time: every load of a
// plugin module, at a scan or at first use, happens under it. Taken before a
// manager's own lock, never inside DllMain.
WBASELIB::WLock* ModuleScanLock();

// Fills the module-directory buffer with the drive and directory of module's
// file, ending in a separator, and returns it; null when the file's path
// cannot be read whole. The buffer is module-wide: copy the text at once.
const WCHAR* GetModuleDirectory(HMODULE module);

}  // namespace AVPluginManager

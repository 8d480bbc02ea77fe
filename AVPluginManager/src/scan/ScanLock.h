// The module-wide lock under which every plugin module is loaded into this
// process, at a scan or at first use: a load makes the module's folder the
// process's current directory, and two interleaved loads would restore each
// other's folders. Taken before a manager's own lock, never inside DllMain.
#pragma once

#include "BaseLib/WLock.h"

namespace AVPluginManager {

WBASELIB::WLock* ModuleScanLock();

}  // namespace AVPluginManager

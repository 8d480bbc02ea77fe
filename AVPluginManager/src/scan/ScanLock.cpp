/*
 * Keeps one static lock; every ModuleScanLock call returns its address.
 */
#include "scan/ScanLock.h"

namespace AVPluginManager {

static WBASELIB::WLock g_scanLock;

WBASELIB::WLock* ModuleScanLock() { return &g_scanLock; }

}  // namespace AVPluginManager

// Process attach keeps this module's handle (the log title and the default
// plugin root are built on its file); a dynamic unload gives the log back.
// When the process is ending (reserved is not null) the host's log object may
// already be gone, and nothing may be freed then: the log is left as it is.
#include <windows.h>

#include "ModuleLog.h"
#include "ThisModule.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            AVPluginManager::SetThisModule(instance);
            break;
        case DLL_PROCESS_DETACH:
            if (reserved == nullptr) {
                AVPluginManager::ReleaseModuleLog();
            }
            break;
        default:
            break;
    }
    return TRUE;
}

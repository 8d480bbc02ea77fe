// Process attach keeps this module's handle (the log title and the default
// plugin root are built on its file); process detach gives the log back.
#include <windows.h>

#include "ModuleLog.h"
#include "ModuleState.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            AVPluginManager::SetThisModule(instance);
            break;
        case DLL_PROCESS_DETACH:
            AVPluginManager::ReleaseModuleLog();
            break;
        default:
            break;
    }
    return TRUE;
}

/*
 * A plugin module that ends its process inside DllMain when the variable
 * AVTC_KILL_IN_DLLMAIN is set in it, as a module that crashes the host while
 * it is being loaded; that waits in DllMain, after creating the file that
 * AVTC_WAIT_IN_DLLMAIN names, when that is set; otherwise one plain plugin.
 */
#include <windows.h>

#include "AVPluginManager/AVPluginSdk.h"

static const GUID kPluginId = {0x6C1A7E55, 0x0B7D, 0x4E0F, {0x9A, 0x31, 0x55, 0x2D, 0x0C, 0x8E, 0x11, 0x70}};

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    WCHAR value[MAX_PATH];
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH && GetEnvironmentVariableW(L"AVTC_KILL_IN_DLLMAIN", value, 8) > 0) {
        TerminateProcess(GetCurrentProcess(), 77);
    }
    /* A host ended from outside while it loads this module: the file named
       says it is loading, then it waits to be killed. */
    if (reason == DLL_PROCESS_ATTACH && GetEnvironmentVariableW(L"AVTC_WAIT_IN_DLLMAIN", value, MAX_PATH) > 0) {
        HANDLE file = CreateFileW(value, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        Sleep(INFINITE);
    }
    return TRUE;
}

static AVPluginHandle AVPLUGIN_CALL Create(IUnknown *host, AVPluginArg param) {
    (void)host;
    (void)param;
    return 1;
}

static LONG AVPLUGIN_CALL Destroy(AVPluginHandle handle) {
    (void)handle;
    return 0;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount) {
    *pCount = 1;
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo) {
    if (index != 0) {
        return E_INVALIDARG;
    }
    AVPluginDescribe(pInfo, &kPluginId, 1, 0, L"Kills in DllMain");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = Create;
    pInfo->pfnDestroy = Destroy;
    return S_OK;
}

/*
 * A complete plugin module built for the other architecture than the
 * manager's (x86-64 beside an x86 manager, x86 beside an x64 one). The
 * manager's process cannot load it, so the manager must refuse it at the
 * loader and go on with the next file.
 */
#include <windows.h>

__declspec(dllexport) HRESULT WINAPI ZKAVPluginGetCount(LONG *pCount) {
    *pCount = 1;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI ZKAVPluginGetInfo(LONG index, void *pInfo) {
    (void)index;
    (void)pInfo;
    return E_FAIL;
}

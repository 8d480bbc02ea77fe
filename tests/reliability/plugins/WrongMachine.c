/*
 * A complete plugin module built for x86-64. A 32-bit process cannot load it,
 * so the manager must refuse it at the loader and go on with the next file.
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

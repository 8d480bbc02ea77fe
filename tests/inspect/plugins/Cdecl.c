/*
 * A plugin module whose two exports were built with the C compiler's default
 * calling convention (cdecl) instead of AVPLUGIN_CALL (stdcall): each leaves
 * its arguments on the stack for a caller that expects them gone. Its record
 * is right. The exports are defined under other names and exported under the
 * plain ones through Cdecl.def.
 */
#include "AVPluginManager/AVPluginSdk.h"

static const GUID kId = {0x5EA4C0DE, 0xCDEC, 0x4C0D, {0x9E, 0x11, 0x2A, 0x33, 0x44, 0x55, 0x66, 0x78}};

static AVPluginHandle AVPLUGIN_CALL Create(IUnknown *host, AVPluginArg param) {
    (void)host;
    (void)param;
    return 1;
}

static LONG AVPLUGIN_CALL Destroy(AVPluginHandle handle) {
    (void)handle;
    return 0;
}

__declspec(dllexport) HRESULT __cdecl CdeclGetCount(LONG *pCount) {
    *pCount = 1;
    return S_OK;
}

__declspec(dllexport) HRESULT __cdecl CdeclGetInfo(LONG index, AVPluginInfo *pInfo) {
    if (index != 0) return E_FAIL;
    AVPluginDescribe(pInfo, &kId, 0x4C434443u, 0, L"Cdecl Exports");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = Create;
    pInfo->pfnDestroy = Destroy;
    return S_OK;
}

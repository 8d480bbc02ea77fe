/*
 * A plugin module whose exports are right but whose destroy function was
 * written with the C compiler's default calling convention (cdecl) and cast
 * into the record: on x86 it leaves its argument on the stack of a caller
 * that expects it gone. On x64, with one convention, it is a sound plugin.
 */
#include "AVPluginManager/AVPluginSdk.h"

static const GUID kId = {0x5EA4C0DE, 0xCDED, 0x4C0D, {0x9E, 0x11, 0x2A, 0x33, 0x44, 0x55, 0x66, 0x79}};

static AVPluginHandle AVPLUGIN_CALL Create(IUnknown *host, AVPluginArg param) {
    (void)host;
    (void)param;
    return 1;
}

static LONG __cdecl CdeclDestroy(AVPluginHandle handle) {
    (void)handle;
    return 0;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount) {
    *pCount = 1;
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo) {
    if (index != 0) return E_FAIL;
    AVPluginDescribe(pInfo, &kId, 0x44434443u, 0, L"Cdecl Destroy");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = Create;
    /* The cast a compiler's complaint about the mismatch was silenced with. */
    pInfo->pfnDestroy = (AVPluginDestroyFn)(void (*)(void))CdeclDestroy;
    return S_OK;
}

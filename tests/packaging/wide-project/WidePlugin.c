/* A plain-C plugin that hands back exactly what it was given, so a host can
   see that pointer-wide arguments (64 bits on x64) reach it unchanged. */
#include "AVPluginManager/AVPluginSdk.h"

#include <stdlib.h>

/* {6E1F2A3B-4C5D-4E6F-8071-92A3B4C5D6E7} */
static const GUID kWideId = {0x6E1F2A3B, 0x4C5D, 0x4E6F, {0x80, 0x71, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7}};

typedef struct Wide {
    AVPluginArg param;
} Wide;

static LONG g_live = 0;

static AVPluginHandle AVPLUGIN_CALL WideCreate(IUnknown *host, AVPluginArg param) {
    Wide *wide = (Wide *)calloc(1, sizeof(Wide));
    (void)host;
    if (wide == NULL) return 0;
    wide->param = param;
    ++g_live;
    return (AVPluginHandle)wide;
}

/* Method7(h, a, b, c, out): stores the create parameter, a, b and c at out[0..3]. */
static LONG AVPLUGIN_CALL WideEcho(AVPluginHandle h, AVPluginArg a, AVPluginArg b, AVPluginArg c, AVPluginArg out) {
    AVPluginArg *values = (AVPluginArg *)out;
    if (values == NULL) return 1;
    values[0] = ((Wide *)h)->param;
    values[1] = a;
    values[2] = b;
    values[3] = c;
    return 0;
}

/* Method8(h, live, unused, unused): stores how many instances are alive. */
static LONG AVPLUGIN_CALL WideLive(AVPluginHandle h, AVPluginArg live, AVPluginArg x2, AVPluginArg x3) {
    (void)h;
    (void)x2;
    (void)x3;
    if (live == 0) return 1;
    *(LONG *)live = g_live;
    return 0;
}

static LONG AVPLUGIN_CALL WideDestroy(AVPluginHandle h) {
    free((Wide *)h);
    --g_live;
    return 0;
}

HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount) {
    *pCount = 1;
    return S_OK;
}

HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo) {
    if (index != 0) return E_INVALIDARG;
    AVPluginDescribe(pInfo, &kWideId, 9, AVPF_MULTI_INSTANCE, L"Consumer Wide Echo");
    /* Every slot set by hand, as plugins did before AVPluginSetDefaults: the
       installed SDK must keep building them unchanged. */
    pInfo->pfnCreate = WideCreate;
    pInfo->pfnMethod1 = AVPluginUnused1;
    pInfo->pfnMethod2 = AVPluginUnused1;
    pInfo->pfnMethod3 = AVPluginUnused2;
    pInfo->pfnMethod4 = AVPluginUnused3;
    pInfo->pfnMethod5 = AVPluginUnused2;
    pInfo->pfnMethod6 = AVPluginUnused1;
    pInfo->pfnMethod7 = WideEcho;
    pInfo->pfnMethod8 = WideLive;
    pInfo->pfnMethod9 = AVPluginNotSupported3;
    pInfo->pfnDestroy = WideDestroy;
    return S_OK;
}

/* A plugin in plain C with nothing but AVPluginSdk.h: each instance counts
   how often Method7 was called and adds its arguments to a caller's total. */
#include "AVPluginManager/AVPluginSdk.h"

#include <stdlib.h>

/* {0C5B1E7A-3D2F-4B61-8A90-7E6D5C4B3A21} */
static const GUID kCounterId = {0x0C5B1E7A, 0x3D2F, 0x4B61, {0x8A, 0x90, 0x7E, 0x6D, 0x5C, 0x4B, 0x3A, 0x21}};

typedef struct Counter {
    LONG calls;
} Counter;

static AVPluginHandle AVPLUGIN_CALL CounterCreate(IUnknown *host, AVPluginArg param) {
    Counter *counter = (Counter *)calloc(1, sizeof(Counter));
    AVPLUGIN_UNUSED(host);
    if (counter != NULL) counter->calls = (LONG)param;
    return (AVPluginHandle)counter;
}

/* Method7(h, a, b, c, total): stores a + b + c at total and counts the call; 1 when total is null. */
static LONG AVPLUGIN_CALL CounterAdd(AVPluginHandle h, AVPluginArg a, AVPluginArg b, AVPluginArg c,
                                     AVPluginArg total) {
    Counter *counter = (Counter *)h;
    if (total == 0) return 1;
    *(LONG *)total = (LONG)(a + b + c);
    ++counter->calls;
    return 0;
}

/* Method8(h, calls, unused, unused): stores the number of calls so far. */
static LONG AVPLUGIN_CALL CounterCalls(AVPluginHandle h, AVPluginArg calls, AVPluginArg x2, AVPluginArg x3) {
    AVPLUGIN_UNUSED(x2);
    AVPLUGIN_UNUSED(x3);
    if (calls == 0) return 1;
    *(LONG *)calls = ((Counter *)h)->calls;
    return 0;
}

static LONG AVPLUGIN_CALL CounterDestroy(AVPluginHandle h) {
    free((Counter *)h);
    return 0;
}

HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount) {
    *pCount = 1;
    return S_OK;
}

HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo) {
    if (index != 0) return E_INVALIDARG;
    AVPluginDescribe(pInfo, &kCounterId, 7, AVPF_MULTI_INSTANCE, L"Consumer Counter");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = CounterCreate;
    pInfo->pfnMethod7 = CounterAdd;
    pInfo->pfnMethod8 = CounterCalls;
    pInfo->pfnDestroy = CounterDestroy;
    return S_OK;
}

/*
 * AVPlugin_SlowStart.dll: a plugin that takes 1.5 s to describe itself, as one
 * that reads a large preset library or checks its licence before it can say
 * what it offers. It is otherwise a plain plugin, in C with nothing but
 * AVPluginSdk.h and the system's Sleep.
 *
 * The demo's progress host scans it beside the other samples, so that its
 * isolated scan shows a probe at work on one module while the others are
 * done, and that the second start takes it from the cache without waiting.
 * It is not installed with the package's samples, whose scan stays quick.
 *
 * The module offers one plugin, "Slow Start" (multi-instance), whose
 * instances hold nothing: Create returns a handle that stands for no state,
 * and every method is the SDK's default.
 */
#include <windows.h>

#include "AVPluginManager/AVPluginSdk.h"

/* {3B5C7D9E-1F20-4A3B-8C4D-5E6F7A8B9C0D} */
static const GUID kSlowStartId = {0x3B5C7D9E, 0x1F20, 0x4A3B, {0x8C, 0x4D, 0x5E, 0x6F, 0x7A, 0x8B, 0x9C, 0x0D}};

/* How long the module's description takes. */
#define SLOW_START_MS 1500

static AVPluginHandle AVPLUGIN_CALL Create(IUnknown *host, AVPluginArg param) {
    (void)host;
    (void)param;
    return 1; /* no state: any handle but 0 */
}

static LONG AVPLUGIN_CALL Destroy(AVPluginHandle handle) {
    (void)handle;
    return 0;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount) {
    Sleep(SLOW_START_MS); /* the slow part: once per load, before the host learns anything */
    *pCount = 1;
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo) {
    if (index != 0) return E_INVALIDARG;
    AVPluginDescribe(pInfo, &kSlowStartId, 0x574F4C53 /* 'SLOW' */, AVPF_MULTI_INSTANCE, L"Slow Start");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = Create;
    pInfo->pfnDestroy = Destroy;
    return S_OK;
}

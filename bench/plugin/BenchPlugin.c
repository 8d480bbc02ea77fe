/*
 * The benchmark plugin module: plugins whose functions do nothing, so that
 * every figure measured through the manager is the manager's own cost.
 *
 * The count export reports as many plugins as the environment variable
 * AVPM_BENCH_PLUGINS holds when it runs (1 when unset), which lets one file
 * fill a registry of any size. Each plugin has an identifier of its own: its
 * index in the first word and a hash of the module's file name in the last
 * bytes, so copies of the file under other names describe other plugins.
 * Every plugin allows many instances, and no function touches shared state,
 * so calls from several threads never contend inside the plugin.
 */
#include "AVPluginManager/AVPluginSdk.h"

#include <wchar.h>

#define BENCH_COUNT_VARIABLE L"AVPM_BENCH_PLUGINS"
#define BENCH_MAX_PLUGINS 100000

static HINSTANCE g_module;
static DWORD g_fileNameHash;

/* A copy named AVPlugin_Hang*.dll hangs while it loads: the module an
   isolated scan waits for until its probe times out. */
static int NamedToHang(HINSTANCE instance) {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
    return length > 0 && length < MAX_PATH && wcsstr(path, L"\\AVPlugin_Hang") != NULL;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        if (NamedToHang(instance)) {
            Sleep(INFINITE);
        }
    }
    return TRUE;
}

/* FNV-1a over the file name without its folder. */
static DWORD HashOwnFileName(void) {
    WCHAR path[MAX_PATH];
    const WCHAR *name = path;
    const WCHAR *p;
    DWORD hash = 2166136261u;
    DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return hash;
    }
    for (p = path; *p; ++p) {
        if (*p == L'\\' || *p == L'/') name = p + 1;
    }
    for (p = name; *p; ++p) {
        hash = (hash ^ (DWORD)*p) * 16777619u;
    }
    return hash;
}

static LONG ConfiguredCount(void) {
    WCHAR text[16];
    DWORD length = GetEnvironmentVariableW(BENCH_COUNT_VARIABLE, text, 16);
    LONG count = 0;
    DWORD i;
    if (length == 0 || length >= 16) {
        return 1;
    }
    for (i = 0; i < length && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        count = count * 10 + (text[i] - L'0');
        if (count > BENCH_MAX_PLUGINS) return BENCH_MAX_PLUGINS;
    }
    return count > 0 ? count : 1;
}

/* The caller's param is the instance handle; 0 would mean no instance. */
static AVPluginHandle AVPLUGIN_CALL Create(IUnknown *host, AVPluginArg param) {
    AVPLUGIN_UNUSED(host);
    return param != 0 ? param : 1;
}

/* The other methods are the SDK's defaults; Method7, the one measured with
   most words, reports success. */
static LONG AVPLUGIN_CALL Method7(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3, AVPluginArg x4) {
    AVPLUGIN_UNUSED(h);
    AVPLUGIN_UNUSED(x1);
    AVPLUGIN_UNUSED(x2);
    AVPLUGIN_UNUSED(x3);
    AVPLUGIN_UNUSED(x4);
    return 0;
}

static LONG AVPLUGIN_CALL Destroy(AVPluginHandle h) {
    AVPLUGIN_UNUSED(h);
    return 0;
}

HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount) {
    if (pCount == NULL) {
        return E_POINTER;
    }
    g_fileNameHash = HashOwnFileName();
    *pCount = ConfiguredCount();
    return S_OK;
}

HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo) {
    GUID id = {0, 0xA7B3, 0x4C1E, {0x9D, 0x52, 0, 0, 0, 0, 0, 0}};
    if (pInfo == NULL || index < 0 || index >= BENCH_MAX_PLUGINS) {
        return E_INVALIDARG;
    }
    id.Data1 = (DWORD)index;
    id.Data4[4] = (BYTE)(g_fileNameHash >> 24);
    id.Data4[5] = (BYTE)(g_fileNameHash >> 16);
    id.Data4[6] = (BYTE)(g_fileNameHash >> 8);
    id.Data4[7] = (BYTE)g_fileNameHash;
    AVPluginDescribe(pInfo, &id, 1, AVPF_MULTI_INSTANCE, L"Bench");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = Create;
    pInfo->pfnMethod7 = Method7;
    pInfo->pfnDestroy = Destroy;
    return S_OK;
}

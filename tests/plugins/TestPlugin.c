/*
 * The test plugin module. One source, built into several AVPlugin_*.dll files
 * that differ by compile definitions and export lists; at run time each copy
 * reads how to behave from TestControl, keyed by its own file name, and
 * records every call it receives there.
 *
 * TP_DLLMAIN_FAILS: the module's DllMain refuses process attach.
 * TP_IMPORTS_DEPENDENCY: the module imports AVTestDependency.dll, so that it
 * loads only where that DLL can be found.
 */
#include "AVPluginManager/AVPluginSdk.h"
#include "TestControl.h"

#include <string.h>

#ifdef TP_IMPORTS_DEPENDENCY
__declspec(dllimport) LONG TdPluginCount(void);
#endif

/* Filled once at process attach, before the first event is recorded. It keys every configuration
   lookup for this module and stamps every event; lstrcpynW cuts a longer file name to 63 units
   plus the terminator. */
static WCHAR g_fileName[TC_NAME_UNITS];
/* The record ZKAVPluginGetInfo filled last for each index, for rewriteRecord. */
static AVPluginInfo *g_records[TC_MAX_PLUGINS];
/* Read through a pointer the compiler cannot see is null, so that the fault
   is a real access violation rather than a trap the compiler put there. */
static volatile LONG *volatile g_nowhere;

/* TC_FAULT_NONE matches neither test and returns at once. A hang never returns, so whatever a
   caller does after this call is skipped. */
static void Fault(int fault) {
    if (fault == TC_FAULT_ACCESS_VIOLATION) *g_nowhere = 1;
    if (fault == TC_FAULT_HANG) Sleep(INFINITE);
}

/* Zeroes the whole event first, so any field a caller does not set reads as 0 in the journal.
   Callers fill in their own fields and then pass the event to TcRecord. */
static void Begin(TcEvent *event, int kind, LONG index) {
    memset(event, 0, sizeof(*event));
    event->kind = kind;
    lstrcpynW(event->module, g_fileName, TC_NAME_UNITS);
    event->index = index;
}

static void RecordWithDirectory(int kind) {
    TcEvent event;
    Begin(&event, kind, -1);
    GetCurrentDirectoryW(MAX_PATH, event.currentDirectory);
    TcRecord(&event);
}

/* The file name must be stored before the attach event is recorded, because Begin copies it. With
   TP_DLLMAIN_FAILS the attach is still recorded before the refusal, and Windows then calls again
   with process detach, so a detach event follows. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        WCHAR path[MAX_PATH];
        const WCHAR *name = path;
        const WCHAR *p;
        GetModuleFileNameW(instance, path, MAX_PATH);
        /* Leaves name just past the last separator: C:\a\AVPlugin_X.dll gives AVPlugin_X.dll. A
           path without a separator is kept whole. */
        for (p = path; *p; ++p) {
            if (*p == L'\\' || *p == L'/') name = p + 1;
        }
        lstrcpynW(g_fileName, name, TC_NAME_UNITS);
        RecordWithDirectory(TC_EV_ATTACH);
#ifdef TP_DLLMAIN_FAILS
        return FALSE;
#endif
    } else if (reason == DLL_PROCESS_DETACH) {
        RecordWithDirectory(TC_EV_DETACH);
    }
    return TRUE;
}

/* Recipes repeat: with recipeCount 2, index 5 uses plugins[1]. A recipeCount of 0 counts as 1,
   which avoids dividing by zero. The index must not be negative, and the result points into the
   caller's config, so it lives only as long as that does. */
static const TcPluginRecipe *RecipeFor(TcModuleConfig *config, LONG index) {
    int count = config->recipeCount > 0 ? config->recipeCount : 1;
    return &config->plugins[index % count];
}

/* A plugin function asking the manager it was called by, on the same thread. */
static void CallManagerBack(LONG index) {
    IAVPluginManager *manager = TcGetManager();
    TcEvent event;
    if (manager == NULL) return;
    Begin(&event, TC_EV_CALLBACK, index);
    event.result = manager->lpVtbl->GetPluginCount(manager);
    TcRecord(&event);
}

/* An info export calling InitPlugins of the manager that is loading it. */
static void EnterInitPlugins(const WCHAR *root) {
    IAVPluginManager *manager = TcGetManager();
    TcEvent event;
    if (manager == NULL) return;
    Begin(&event, TC_EV_CALLBACK, 0);
    /* The event is recorded only once InitPlugins has returned, so whatever the nested call
       records comes earlier in the order. */
    event.result = manager->lpVtbl->InitPlugins(manager, root);
    TcRecord(&event);
}

/* A plugin function making an instance of another plugin through the manager
   it was called by, on the same thread and under that manager's lock. */
static void CreateThroughManager(LONG index, const GUID *id) {
    IAVPluginManager *manager = TcGetManager();
    IAVPlugin *plugin = NULL;
    TcEvent event;
    if (manager == NULL) return;
    Begin(&event, TC_EV_CALLBACK, index);
    event.result = manager->lpVtbl->CreatePlugin(manager, id, 0, &plugin);
    TcRecord(&event);
    if (plugin != NULL) manager->lpVtbl->ReleasePlugin(manager, plugin);
}

/* An info export setting the scan options of the manager that may be scanning it. */
static void SetScanOptionsBack(const TcModuleConfig *config) {
    IAVPluginManager *manager = TcGetManager();
    IAVPluginManager2 *second = NULL;
    AVScanOptions options;
    TcEvent event;
    if (manager == NULL) return;
    Begin(&event, TC_EV_CALLBACK, 0);
    event.result = manager->lpVtbl->QueryInterface(manager, &IID_IAVPluginManager2, (void **)&second);
    if (SUCCEEDED(event.result) && second != NULL) {
        memset(&options, 0, sizeof options);
        options.cbSize = sizeof options;
        options.flags = config->scanOptionsFlags;
        options.cacheFile = config->scanOptionsCacheFile[0] != L'\0' ? config->scanOptionsCacheFile : NULL;
        event.result = second->lpVtbl->SetScanOptions(second, &options);
        second->lpVtbl->Release(second);
    }
    TcRecord(&event);
}

/* Says the module is being described, then waits until the test lets it go on. */
static void Pause(const TcModuleConfig *config) {
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, config->pauseReadyEvent);
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, config->pauseGoEvent);
    if (ready != NULL) {
        SetEvent(ready);
        CloseHandle(ready);
    }
    if (go != NULL) {
        WaitForSingleObject(go, 60000);
        CloseHandle(go);
    }
}

static AVPluginHandle Create(LONG index, IUnknown *host, AVPluginArg param) {
    TcModuleConfig config;
    const TcPluginRecipe *recipe;
    TcEvent event;
    AVPluginHandle handle = 0;
    TcGetConfig(g_fileName, &config);
    recipe = RecipeFor(&config, index);
    if (recipe->callManagerInCreate) CallManagerBack(index);
    if (recipe->createPluginInCreate) CreateThroughManager(index, &recipe->createPluginId);
    if (config.pauseInCreate && config.pauseReadyEvent[0] != L'\0') Pause(&config);
    Fault(recipe->createFault);
    if (recipe->rewriteRecord && g_records[index % TC_MAX_PLUGINS] != NULL) {
        g_records[index % TC_MAX_PLUGINS]->desc.type = recipe->rewrittenType;
        g_records[index % TC_MAX_PLUGINS]->desc.flags = recipe->rewrittenFlags;
    }
    if (!recipe->createReturnsZero) handle = TcNewHandle(g_fileName, index % TC_MAX_PLUGINS);
    Begin(&event, TC_EV_CREATE, index);
    event.host = host;
    event.param = param;
    event.handle = handle;
    TcRecord(&event);
    return handle;
}

#define DEFINE_CREATE(i) \
    static AVPluginHandle AVPLUGIN_CALL Create##i(IUnknown *host, AVPluginArg param) { return Create(i, host, param); }
DEFINE_CREATE(0)
DEFINE_CREATE(1)
DEFINE_CREATE(2)
DEFINE_CREATE(3)
DEFINE_CREATE(4)
DEFINE_CREATE(5)
DEFINE_CREATE(6)
DEFINE_CREATE(7)
static const AVPluginCreateFn g_creates[TC_MAX_PLUGINS] = {Create0, Create1, Create2, Create3,
                                                          Create4, Create5, Create6, Create7};

/* The handle alone tells which plugin is meant: its owner's module and index select the recipe
   that holds the result. A handle without an owner is recorded with index 0 and returns 0. The
   event's module is the one whose function was called, even if another module owns the handle. */
static LONG Method(int method, AVPluginHandle handle, int argCount, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3,
                   AVPluginArg x4) {
    TcModuleConfig config;
    TcEvent event;
    WCHAR module[TC_NAME_UNITS];
    LONG index = 0;
    LONG result = 0;
    if (TcHandleOwner(handle, module, &index)) {
        TcGetConfig(module, &config);
        result = RecipeFor(&config, index)->methodResult[method];
    }
    Begin(&event, TC_EV_METHOD, index);
    event.handle = handle;
    event.method = method;
    event.args[0] = argCount > 0 ? x1 : 0;
    event.args[1] = argCount > 1 ? x2 : 0;
    event.args[2] = argCount > 2 ? x3 : 0;
    event.args[3] = argCount > 3 ? x4 : 0;
    event.result = result;
    TcRecord(&event);
    return result;
}

static LONG AVPLUGIN_CALL Method1(AVPluginHandle h, AVPluginArg a) { return Method(1, h, 1, a, 0, 0, 0); }
static LONG AVPLUGIN_CALL Method2(AVPluginHandle h, AVPluginArg a) { return Method(2, h, 1, a, 0, 0, 0); }
static LONG AVPLUGIN_CALL Method3(AVPluginHandle h, AVPluginArg a, AVPluginArg b) { return Method(3, h, 2, a, b, 0, 0); }
static LONG AVPLUGIN_CALL Method4(AVPluginHandle h, AVPluginArg a, AVPluginArg b, AVPluginArg c) {
    return Method(4, h, 3, a, b, c, 0);
}
static LONG AVPLUGIN_CALL Method5(AVPluginHandle h, AVPluginArg a, AVPluginArg b) { return Method(5, h, 2, a, b, 0, 0); }
static LONG AVPLUGIN_CALL Method6(AVPluginHandle h, AVPluginArg a) { return Method(6, h, 1, a, 0, 0, 0); }
static LONG AVPLUGIN_CALL Method7(AVPluginHandle h, AVPluginArg a, AVPluginArg b, AVPluginArg c, AVPluginArg d) {
    return Method(7, h, 4, a, b, c, d);
}
static LONG AVPLUGIN_CALL Method8(AVPluginHandle h, AVPluginArg a, AVPluginArg b, AVPluginArg c) {
    return Method(8, h, 3, a, b, c, 0);
}
static LONG AVPLUGIN_CALL Method9(AVPluginHandle h, AVPluginArg a, AVPluginArg b, AVPluginArg c) {
    return Method(9, h, 3, a, b, c, 0);
}

/* An unknown handle is recorded with index -1 and makes no callback. The destroy is noted last,
   after the callback and the event, and a repeated destroy of one handle is recorded and noted
   again. */
static LONG AVPLUGIN_CALL Destroy(AVPluginHandle handle) {
    TcEvent event;
    LONG index = -1;
    TcModuleConfig config;
    if (TcHandleOwner(handle, NULL, &index)) {
        TcGetConfig(g_fileName, &config);
        if (RecipeFor(&config, index)->callManagerInDestroy) CallManagerBack(index);
    }
    Begin(&event, TC_EV_DESTROY, index);
    event.handle = handle;
    TcRecord(&event);
    TcNoteDestroy(handle);
    return 0;
}

HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount) {
    TcModuleConfig config;
    TcEvent event;
    TcGetConfig(g_fileName, &config);
    Begin(&event, TC_EV_GETCOUNT, -1);
    GetCurrentDirectoryW(MAX_PATH, event.currentDirectory);
    event.result = config.countResult;
    TcRecord(&event);
    if (config.pauseReadyEvent[0] != L'\0' && !config.pauseInCreate) Pause(&config);
    Fault(config.countFault);
#ifdef TP_IMPORTS_DEPENDENCY
    if (config.count == 1) config.count = TdPluginCount();
#endif
    if (!config.leaveCountUnset) *pCount = config.count;
    return config.countResult;
}

HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo) {
    TcModuleConfig config;
    const TcPluginRecipe *recipe;
    TcEvent event;
    TcGetConfig(g_fileName, &config);
    Begin(&event, TC_EV_GETINFO, index);
    TcRecord(&event);
    if (index == 0 && config.initPluginsRoot[0] != L'\0') EnterInitPlugins(config.initPluginsRoot);
    if (index == 0 && config.setScanOptionsInInfo) SetScanOptionsBack(&config);
    if (index < 0 || (index < 32 && ((config.infoFailMask >> index) & 1u))) return E_FAIL;
    recipe = RecipeFor(&config, index);
    if (recipe->leaveRecordUnwritten) return S_OK;
    g_records[index % TC_MAX_PLUGINS] = pInfo;
    pInfo->desc.reserved1 = recipe->reserved1;
    pInfo->desc.guid = recipe->guid;
    if (config.distinctRounds) {
        LONG round = index / (config.recipeCount > 0 ? config.recipeCount : 1);
        pInfo->desc.guid.Data4[6] = (BYTE)(round >> 8);
        pInfo->desc.guid.Data4[7] = (BYTE)round;
    }
    pInfo->desc.reserved2 = recipe->reserved2;
    pInfo->desc.type = recipe->type;
    pInfo->desc.flags = recipe->flags;
    if (recipe->unterminatedName) {
        int i;
        for (i = 0; i < AVPLUGIN_NAME_UNITS; ++i) pInfo->desc.name[i] = L'X';
    } else {
        memcpy(pInfo->desc.name, recipe->name, sizeof(pInfo->desc.name));
        pInfo->desc.name[AVPLUGIN_NAME_UNITS - 1] = L'\0';
    }
    pInfo->pfnCreate = g_creates[index % TC_MAX_PLUGINS];
    pInfo->pfnMethod1 = Method1;
    pInfo->pfnMethod2 = Method2;
    pInfo->pfnMethod3 = Method3;
    pInfo->pfnMethod4 = Method4;
    pInfo->pfnMethod5 = Method5;
    pInfo->pfnMethod6 = Method6;
    pInfo->pfnMethod7 = Method7;
    pInfo->pfnMethod8 = Method8;
    pInfo->pfnMethod9 = Method9;
    pInfo->pfnDestroy = Destroy;
    /* The one slot the recipe leaves null. */
#define TP_NULL_SLOT(name, arguments, mustNotBeNull, forwarded, filler) \
    if (recipe->nullFunction == TC_FN_##name) pInfo->pfn##name = NULL;
    AVPLUGIN_RECORD_SLOTS(TP_NULL_SLOT)
#undef TP_NULL_SLOT
    return S_OK;
}

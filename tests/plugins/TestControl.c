/* The shared state behind TestControl.h. One lock guards all of it. */
#define AVTESTCONTROL_BUILD
#include "TestControl.h"

#include <string.h>
#include <wchar.h>

#define MAX_MODULES 128
#define MAX_EVENTS 8192
#define MAX_HANDLES (1 << 17)

typedef struct ModuleSlot {
    WCHAR name[TC_NAME_UNITS];
    int configured;
    TcModuleConfig config;
    LONG live[TC_MAX_PLUGINS];
    LONG maxLive[TC_MAX_PLUGINS];
} ModuleSlot;

typedef struct HandleSlot {
    short module;
    short index;
    LONG destroys;
} HandleSlot;

static CRITICAL_SECTION g_lock;
static ModuleSlot g_modules[MAX_MODULES];
static int g_moduleCount;
static TcEvent g_events[MAX_EVENTS];
static LONG g_eventCount;
static LONG g_sequence;
static int g_recording = 1;
static HandleSlot g_handles[MAX_HANDLES];
static LONG g_handleCount;
static IAVPluginManager *g_manager;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&g_lock);
    } else if (reason == DLL_PROCESS_DETACH) {
        DeleteCriticalSection(&g_lock);
    }
    return TRUE;
}

/* Finds or adds the slot of a module name; called with the lock held. */
static int ModuleId(const WCHAR *name) {
    int i;
    for (i = 0; i < g_moduleCount; ++i) {
        if (_wcsicmp(g_modules[i].name, name) == 0) return i;
    }
    if (g_moduleCount == MAX_MODULES) return MAX_MODULES - 1;
    memset(&g_modules[g_moduleCount], 0, sizeof(ModuleSlot));
    lstrcpynW(g_modules[g_moduleCount].name, name, TC_NAME_UNITS);
    return g_moduleCount++;
}

void TcDefaultSpec(TcPluginSpec *spec, const WCHAR *name, unsigned seed) {
    unsigned hash = 2166136261u ^ seed;
    const WCHAR *p;
    memset(spec, 0, sizeof(*spec));
    for (p = name; *p; ++p) hash = (hash ^ (unsigned)towlower(*p)) * 16777619u;
    spec->guid.Data1 = hash;
    spec->guid.Data2 = 0x7E57;
    spec->guid.Data3 = (WORD)seed;
    memcpy(spec->guid.Data4, "AVPTEST!", 8);
    spec->type = 1;
    lstrcpynW(spec->name, name, TC_NAME_UNITS);
}

void TcDefaultConfig(TcModuleConfig *config) {
    memset(config, 0, sizeof(*config));
    config->countResult = S_OK;
    config->count = 1;
    config->specCount = 1;
    TcDefaultSpec(&config->plugins[0], L"TestPlugin", 0);
}

void TcReset(void) {
    EnterCriticalSection(&g_lock);
    g_moduleCount = 0;
    g_eventCount = 0;
    g_sequence = 0;
    g_recording = 1;
    g_handleCount = 0;
    g_manager = NULL;
    LeaveCriticalSection(&g_lock);
}

void TcConfigure(const WCHAR *moduleFileName, const TcModuleConfig *config) {
    int id;
    EnterCriticalSection(&g_lock);
    id = ModuleId(moduleFileName);
    g_modules[id].config = *config;
    g_modules[id].configured = 1;
    LeaveCriticalSection(&g_lock);
}

void TcGetConfig(const WCHAR *moduleFileName, TcModuleConfig *config) {
    int id;
    EnterCriticalSection(&g_lock);
    id = ModuleId(moduleFileName);
    if (g_modules[id].configured) {
        *config = g_modules[id].config;
    } else {
        TcDefaultConfig(config);
        TcDefaultSpec(&config->plugins[0], moduleFileName, 0);
    }
    LeaveCriticalSection(&g_lock);
}

void TcSetManager(IAVPluginManager *manager) { g_manager = manager; }

IAVPluginManager *TcGetManager(void) { return g_manager; }

void TcSetRecording(int on) { g_recording = on; }

void TcRecord(TcEvent *event) {
    EnterCriticalSection(&g_lock);
    event->sequence = ++g_sequence;
    event->threadId = GetCurrentThreadId();
    if (g_recording && g_eventCount < MAX_EVENTS) g_events[g_eventCount++] = *event;
    LeaveCriticalSection(&g_lock);
}

LONG TcEventCount(void) {
    LONG count;
    EnterCriticalSection(&g_lock);
    count = g_eventCount;
    LeaveCriticalSection(&g_lock);
    return count;
}

int TcGetEvent(LONG index, TcEvent *event) {
    int found = 0;
    EnterCriticalSection(&g_lock);
    if (index >= 0 && index < g_eventCount) {
        *event = g_events[index];
        found = 1;
    }
    LeaveCriticalSection(&g_lock);
    return found;
}

AVPluginHandle TcNewHandle(const WCHAR *module, LONG index) {
    AVPluginHandle handle = 0;
    EnterCriticalSection(&g_lock);
    if (g_handleCount + 1 < MAX_HANDLES && index >= 0 && index < TC_MAX_PLUGINS) {
        int id = ModuleId(module);
        handle = (AVPluginHandle)(++g_handleCount);
        g_handles[handle].module = (short)id;
        g_handles[handle].index = (short)index;
        g_handles[handle].destroys = 0;
        if (++g_modules[id].live[index] > g_modules[id].maxLive[index]) {
            g_modules[id].maxLive[index] = g_modules[id].live[index];
        }
    }
    LeaveCriticalSection(&g_lock);
    return handle;
}

int TcHandleOwner(AVPluginHandle handle, WCHAR *module, LONG *index) {
    int known = 0;
    EnterCriticalSection(&g_lock);
    if (handle != 0 && (LONG)handle <= g_handleCount) {
        if (module) lstrcpynW(module, g_modules[g_handles[handle].module].name, TC_NAME_UNITS);
        if (index) *index = g_handles[handle].index;
        known = 1;
    }
    LeaveCriticalSection(&g_lock);
    return known;
}

LONG TcHandleCount(void) { return g_handleCount; }

LONG TcDestroyCount(AVPluginHandle handle) {
    LONG count = -1;
    EnterCriticalSection(&g_lock);
    if (handle != 0 && (LONG)handle <= g_handleCount) count = g_handles[handle].destroys;
    LeaveCriticalSection(&g_lock);
    return count;
}

void TcNoteDestroy(AVPluginHandle handle) {
    EnterCriticalSection(&g_lock);
    if (handle != 0 && (LONG)handle <= g_handleCount) {
        HandleSlot *slot = &g_handles[handle];
        ++slot->destroys;
        --g_modules[slot->module].live[slot->index];
    }
    LeaveCriticalSection(&g_lock);
}

static LONG CountOf(const WCHAR *module, LONG index, int maximum) {
    LONG count = 0;
    int i;
    if (index < 0 || index >= TC_MAX_PLUGINS) return -1;
    EnterCriticalSection(&g_lock);
    for (i = 0; i < g_moduleCount; ++i) {
        if (_wcsicmp(g_modules[i].name, module) == 0) {
            count = maximum ? g_modules[i].maxLive[index] : g_modules[i].live[index];
        }
    }
    LeaveCriticalSection(&g_lock);
    return count;
}

LONG TcLiveCount(const WCHAR *module, LONG index) { return CountOf(module, index, 0); }

LONG TcMaxLiveCount(const WCHAR *module, LONG index) { return CountOf(module, index, 1); }

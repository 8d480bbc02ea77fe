/* The shared state behind TestControl.h. One lock guards all of it. */
#define AVTESTCONTROL_BUILD
#include "TestControl.h"

#include <string.h>
#include <wchar.h>

#define MAX_MODULES 128
#define MAX_EVENTS 8192
/* Handles index g_handles directly and start at 1, so slot 0 stays unused and the highest handle
   is 131071. */
#define MAX_HANDLES (1 << 17)

/* Everything kept for one module file name. The live and maxLive arrays run parallel, both indexed
   by the plugin's index within the module. */
typedef struct ModuleSlot {
    WCHAR name[TC_NAME_UNITS];
    /* Zero for a slot that ModuleId made only because the name was looked up or got a handle;
       TcSaveConfig skips such slots and TcGetConfig answers them with defaults. */
    int configured;
    TcModuleConfig config;
    LONG live[TC_MAX_PLUGINS];
    LONG maxLive[TC_MAX_PLUGINS];
} ModuleSlot;

/* What a handle value stands for: the g_modules index and plugin index it was made for. The slot
   outlives the destroy, so later calls can still be told whose handle it was. */
typedef struct HandleSlot {
    short module;
    short index;
    /* Counts up on every noted destroy, so a value above 1 shows that a handle was destroyed more
       than once. */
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
static int g_configFileRead;
static HANDLE g_journal = INVALID_HANDLE_VALUE;
static int g_journalOpened;

/* A saved configuration: this header, then count records of ConfigRecord. */
typedef struct ConfigFileHeader {
    DWORD magic;
    /* Holds sizeof(ConfigRecord) as the writer knew it; a reader with a different record layout
       ignores the whole file. */
    DWORD recordSize;
    LONG count;
} ConfigFileHeader;

typedef struct ConfigRecord {
    WCHAR name[TC_NAME_UNITS];
    TcModuleConfig config;
} ConfigRecord;

#define CONFIG_FILE_MAGIC 0x43545641u /* "AVTC" */

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        /* The lock must exist before any exported function runs, since nearly all of them enter
           it. */
        InitializeCriticalSection(&g_lock);
    } else if (reason == DLL_PROCESS_DETACH) {
        if (g_journal != INVALID_HANDLE_VALUE) CloseHandle(g_journal);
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
    /* A full table yields the last slot's index, so callers can index g_modules without checking
       for failure. */
    if (g_moduleCount == MAX_MODULES) return MAX_MODULES - 1;
    /* Clears what an earlier use of the slot left behind, because TcReset only sets the count back
       to zero. */
    memset(&g_modules[g_moduleCount], 0, sizeof(ModuleSlot));
    lstrcpynW(g_modules[g_moduleCount].name, name, TC_NAME_UNITS);
    return g_moduleCount++;
}

/* Builds a repeatable recipe: the same name and seed give the same GUID in every process. The
   characters are lower-cased before hashing, so names that differ only in case share a GUID, just
   as ModuleId treats them as one module. The seed enters both the hash and Data3, which keeps its
   low 16 bits. */
void TcDefaultRecipe(TcPluginRecipe *recipe, const WCHAR *name, unsigned seed) {
    unsigned hash = 2166136261u ^ seed;
    const WCHAR *p;
    memset(recipe, 0, sizeof(*recipe));
    for (p = name; *p; ++p) hash = (hash ^ (unsigned)towlower(*p)) * 16777619u;
    recipe->guid.Data1 = hash;
    recipe->guid.Data2 = 0x7E57;
    recipe->guid.Data3 = (WORD)seed;
    memcpy(recipe->guid.Data4, "AVPTEST!", 8);
    recipe->type = 1;
    lstrcpynW(recipe->name, name, TC_NAME_UNITS);
}

void TcDefaultConfig(TcModuleConfig *config) {
    memset(config, 0, sizeof(*config));
    config->countResult = S_OK;
    config->count = 1;
    config->recipeCount = 1;
    TcDefaultRecipe(&config->plugins[0], L"TestPlugin", 0);
}

/* Forgets modules, events, handles and the manager by resetting counts; handles start again at 1,
   so old ones must not be used afterwards. The configuration file is not read again and an open
   journal stays open. */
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

/* The file an environment variable names; 0 when it names none that fits. */
static int PathFromEnvironment(const WCHAR *variable, WCHAR path[MAX_PATH]) {
    DWORD length = GetEnvironmentVariableW(variable, path, MAX_PATH);
    /* The call returns 0 for an unset variable and the needed size, terminator included, when the
       buffer is too small. With MAX_PATH at 260, a 259-character path returns 259 and passes,
       while a 260-character one returns 261 and is refused. */
    return length > 0 && length < MAX_PATH;
}

/* Reads the configuration file named by the environment, once per process;
   called with the lock held. */
static void ReadConfigFileOnce(void) {
    WCHAR path[MAX_PATH];
    HANDLE file;
    ConfigFileHeader header;
    ConfigRecord record;
    DWORD read = 0;
    LONG i;
    if (g_configFileRead) return;
    /* Set before the first attempt, so a missing or unreadable file is not tried again on later
       lookups. */
    g_configFileRead = 1;
    if (!PathFromEnvironment(TC_CONFIG_FILE_VARIABLE, path)) return;
    file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    if (ReadFile(file, &header, sizeof(header), &read, NULL) && read == sizeof(header) &&
        header.magic == CONFIG_FILE_MAGIC && header.recordSize == sizeof(ConfigRecord)) {
        for (i = 0; i < header.count; ++i) {
            int id;
            /* A short or failed read ends the loop, whatever count the header claims; records
               already taken over stay in force. */
            if (!ReadFile(file, &record, sizeof(record), &read, NULL) || read != sizeof(record)) break;
            /* The name comes from a file, so it is terminated here before ModuleId compares it as
               a string. */
            record.name[TC_NAME_UNITS - 1] = 0;
            id = ModuleId(record.name);
            g_modules[id].config = record.config;
            g_modules[id].configured = 1;
        }
    }
    CloseHandle(file);
}

/* Writes the configured modules in the format ReadConfigFileOnce expects, replacing any existing
   file. Returns 1 only if every write was complete; after a failure the partial file remains. */
int TcSaveConfig(const WCHAR *path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ConfigFileHeader header = {CONFIG_FILE_MAGIC, sizeof(ConfigRecord), 0};
    DWORD written = 0;
    int ok;
    int i;
    if (file == INVALID_HANDLE_VALUE) return 0;
    EnterCriticalSection(&g_lock);
    /* The header goes out first, so the records are counted beforehand; the lock is held across
       both loops to keep that count true. */
    for (i = 0; i < g_moduleCount; ++i) header.count += g_modules[i].configured ? 1 : 0;
    ok = WriteFile(file, &header, sizeof(header), &written, NULL) && written == sizeof(header);
    for (i = 0; ok && i < g_moduleCount; ++i) {
        ConfigRecord record;
        if (!g_modules[i].configured) continue;
        memcpy(record.name, g_modules[i].name, sizeof(record.name));
        record.config = g_modules[i].config;
        ok = WriteFile(file, &record, sizeof(record), &written, NULL) && written == sizeof(record);
    }
    LeaveCriticalSection(&g_lock);
    CloseHandle(file);
    return ok;
}

/* Appends one event to the journal file named by the environment, if any;
   called with the lock held. Each event is one write, so what a process
   recorded before it crashed or was ended is in the file. Several processes
   may append at once (a program that runs its children side by side), and
   Wine keeps an appending handle's position per process, so each write goes
   to the file's end under a lock of the file, past any event's bytes. */
static void JournalToFile(const TcEvent *event) {
    DWORD written = 0;
    OVERLAPPED region;
    LARGE_INTEGER end;
    if (!g_journalOpened) {
        WCHAR path[MAX_PATH];
        /* Set even when no file is named or opening fails, so the environment is consulted once
           per process. */
        g_journalOpened = 1;
        if (PathFromEnvironment(TC_JOURNAL_FILE_VARIABLE, path)) {
            g_journal = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, NULL);
        }
    }
    if (g_journal == INVALID_HANDLE_VALUE) return;
    memset(&region, 0, sizeof(region));
    /* Locks one byte at offset 0x7FFFFFFF00000000. Windows range locks also block reads and writes
       of the locked bytes, so locking the events themselves would disturb TcReadJournal. */
    region.OffsetHigh = 0x7FFFFFFF;
    end.QuadPart = 0;
    if (!LockFileEx(g_journal, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region)) return;
    if (SetFilePointerEx(g_journal, end, NULL, FILE_END)) WriteFile(g_journal, event, sizeof(*event), &written, NULL);
    UnlockFileEx(g_journal, 0, 1, 0, &region);
}

/* Returns how many whole events the file holds, which may exceed capacity; only the first capacity
   events are stored. A missing file counts as 0, and an incomplete event at the end is left out.
   Write sharing is allowed so that a process still journaling does not prevent the read. */
LONG TcReadJournal(const WCHAR *path, TcEvent *events, LONG capacity) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    LONG count = 0;
    TcEvent event;
    DWORD read = 0;
    if (file == INVALID_HANDLE_VALUE) return 0;
    while (ReadFile(file, &event, sizeof(event), &read, NULL) && read == sizeof(event)) {
        if (count < capacity) events[count] = event;
        ++count;
    }
    CloseHandle(file);
    return count;
}

void TcGetConfig(const WCHAR *moduleFileName, TcModuleConfig *config) {
    int id;
    EnterCriticalSection(&g_lock);
    /* Loaded on the first lookup, before the slot is examined; a record in the file replaces an
       entry already set for the same name. */
    ReadConfigFileOnce();
    id = ModuleId(moduleFileName);
    if (g_modules[id].configured) {
        *config = g_modules[id].config;
    } else {
        TcDefaultConfig(config);
        /* Replaces the generic recipe with one made from the file name, so unconfigured modules
           with different names get their own plugin names and GUIDs. */
        TcDefaultRecipe(&config->plugins[0], moduleFileName, 0);
    }
    LeaveCriticalSection(&g_lock);
}

void TcSetManager(IAVPluginManager *manager) { g_manager = manager; }

IAVPluginManager *TcGetManager(void) { return g_manager; }

void TcSetRecording(int on) { g_recording = on; }

/* Stamps the caller's event with its sequence number and thread. Numbers advance even while
   recording is off, so gaps show where events were not kept. Once 8192 events are held in memory,
   further ones reach only the journal. */
void TcRecord(TcEvent *event) {
    EnterCriticalSection(&g_lock);
    event->sequence = ++g_sequence;
    event->threadId = GetCurrentThreadId();
    if (g_recording && g_eventCount < MAX_EVENTS) g_events[g_eventCount++] = *event;
    if (g_recording) JournalToFile(event);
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

/* Issues the next handle, or 0 when the handles are used up or index is out of range. Handle
   values are not reused until TcReset. */
AVPluginHandle TcNewHandle(const WCHAR *module, LONG index) {
    AVPluginHandle handle = 0;
    EnterCriticalSection(&g_lock);
    if (g_handleCount + 1 < MAX_HANDLES && index >= 0 && index < TC_MAX_PLUGINS) {
        int id = ModuleId(module);
        handle = (AVPluginHandle)(++g_handleCount);
        g_handles[handle].module = (short)id;
        g_handles[handle].index = (short)index;
        g_handles[handle].destroys = 0;
        /* Keeps the highest number alive at once: create, create, destroy, create takes live
           through 1, 2, 1, 2 and leaves maxLive at 2. */
        if (++g_modules[id].live[index] > g_modules[id].maxLive[index]) {
            g_modules[id].maxLive[index] = g_modules[id].live[index];
        }
    }
    LeaveCriticalSection(&g_lock);
    return handle;
}

/* Answers for destroyed handles too, as their slots are kept. Either output pointer may be null;
   neither is written when the handle is unknown. */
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
    /* Stays -1 for a handle never issued, which sets it apart from 0, issued but not yet
       destroyed. */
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

/* Searches by itself rather than through ModuleId, so asking about an unknown module returns 0
   without adding a slot. An index out of range gives -1. */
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

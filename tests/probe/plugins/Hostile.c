/*
 * Plugin modules that attack the process that loads them, for the isolated
 * probe's tests. One source; HOSTILE_KIND picks what the module does, and
 * HOSTILE_DELAY_MS how long a slow one takes. Otherwise each describes two
 * valid plugins whose identifiers and names come from its file name, so
 * copies under other names are distinct modules.
 */
#include "AVPluginManager/AVPluginSdk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HOSTILE_GOOD 0
#define HOSTILE_ATTACH_ACCESS_VIOLATION 1
#define HOSTILE_COUNT_ACCESS_VIOLATION 2
#define HOSTILE_INFO_ACCESS_VIOLATION 3
#define HOSTILE_DETACH_ACCESS_VIOLATION 4
#define HOSTILE_STACK_OVERFLOW 5
#define HOSTILE_ABORT 6
#define HOSTILE_EXIT_IN_ATTACH 7
#define HOSTILE_TERMINATE_SELF 8
#define HOSTILE_ATTACH_HANG 9
#define HOSTILE_INFO_HANG 10
#define HOSTILE_WRITES_STDOUT 11
#define HOSTILE_LINGERING_CHILD 12
#define HOSTILE_MANY_RECORDS 13
#define HOSTILE_SLOW 14
#define HOSTILE_DETACH_TERMINATE 15
#define HOSTILE_LATE_EXIT 16
#define HOSTILE_STARVES_PROBE 17
#define HOSTILE_FIRST_RECORD_INVALID 18
#define HOSTILE_NEEDS_DEPENDENCY 19
#define HOSTILE_LOAD_ERROR_ZERO 20
#define HOSTILE_WINDOW 21
#define HOSTILE_WINDOW_THEN_CRASH 22

#ifndef HOSTILE_KIND
#define HOSTILE_KIND HOSTILE_GOOD
#endif
/* How many plugins the count export stores. */
#ifndef HOSTILE_COUNT
#if HOSTILE_KIND == HOSTILE_MANY_RECORDS
#define HOSTILE_COUNT 100000
#else
#define HOSTILE_COUNT 2
#endif
#endif

/* An exception code whose loader status reads as error 0 (facility 1's code 0). */
#define HOSTILE_ZERO_ERROR_CODE 0xC0010000u

/* The exit status of the modules that end their process themselves. */
#define HOSTILE_EXIT_STATUS 7
#define HOSTILE_TERMINATE_STATUS 9
#define HOSTILE_DETACH_STATUS 11
#define HOSTILE_LATE_EXIT_STATUS 13

static WCHAR g_fileName[64];
static WCHAR g_folder[MAX_PATH];
static volatile LONG *volatile g_nowhere;

/* Each module uses only the helpers of its own kind. */
#define HOSTILE_HELPER static __attribute__((unused))

HOSTILE_HELPER void AccessViolation(void) { *g_nowhere = 1; }

/* Always true, which the compiler cannot know: the recursion has no end. */
static volatile int g_deeper = 1;

HOSTILE_HELPER LONG Recurse(volatile char *previous) {
    volatile char frame[4096];
    frame[0] = previous != NULL ? previous[0] : 1;
    if (!g_deeper) return frame[0];
    return Recurse(frame) + frame[1];
}

/* A file beside the module whose text is this process's id, so that a test
   can find the probe and what it started. */
static void WriteProcessId(const WCHAR *name) {
    WCHAR path[MAX_PATH];
    char text[32];
    DWORD written = 0;
    HANDLE file;
    lstrcpynW(path, g_folder, MAX_PATH);
    lstrcatW(path, name);
    file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    wsprintfA(text, "%lu", GetCurrentProcessId());
    WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
    CloseHandle(file);
}

HOSTILE_HELPER void Flood(void) {
    static char block[64 * 1024];
    int i;
    memset(block, 'A', sizeof(block));
    /* Protocol-shaped bytes too, should any reach the channel. */
    memcpy(block, "AVPS\1\0\0\0\3\0\0\0", 12);
    for (i = 0; i < 256; ++i) {
        fwrite(block, 1, sizeof(block), stdout);
        fwrite(block, 1, sizeof(block), stderr);
    }
    fflush(stdout);
}

/* Starts ProbeLinger.exe from beside the module, inheriting every handle
   this process lets be inherited; it lives on until something ends it. In
   the probe, it is handed the number of the probe's channel (from the
   probe's command line), so that it can tell whether it holds that pipe. */
HOSTILE_HELPER void StartLingeringChild(void) {
    WCHAR program[MAX_PATH];
    WCHAR commandLine[MAX_PATH + 32];
    const WCHAR *channel = wcsstr(GetCommandLineW(), L"--channel ");
    STARTUPINFOW startup;
    PROCESS_INFORMATION started;
    lstrcpynW(program, g_folder, MAX_PATH);
    lstrcatW(program, L"ProbeLinger.exe");
    wsprintfW(commandLine, L"\"%s\" %s", program, channel != NULL ? channel + 10 : L"");
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    if (CreateProcessW(program, commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

#if HOSTILE_KIND == HOSTILE_STARVES_PROBE
/* Leaves the process that loads it without memory for large blocks: its
   count export puts a malloc of its own in the program's import of
   msvcrt.dll's, which fails every request of a megabyte or more (the probe's
   answer for HOSTILE_COUNT records is over 3 MB) and passes the rest on;
   the program's own comes back when the module is freed. */
typedef void *(__cdecl *MallocFn)(size_t);
static MallocFn *g_mallocSlot;
static MallocFn g_realMalloc;

static void *__cdecl StarvedMalloc(size_t size) { return size >= 1024 * 1024 ? NULL : g_realMalloc(size); }

static void SetMallocSlot(MallocFn value) {
    DWORD old;
    if (VirtualProtect(g_mallocSlot, sizeof(*g_mallocSlot), PAGE_READWRITE, &old)) {
        *g_mallocSlot = value;
        VirtualProtect(g_mallocSlot, sizeof(*g_mallocSlot), old, &old);
    }
}

static void StarveProgram(void) {
    unsigned char *base = (unsigned char *)GetModuleHandleW(NULL);
    IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY *imports = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    IMAGE_IMPORT_DESCRIPTOR *dll;
    if (g_mallocSlot != NULL || imports->VirtualAddress == 0) return;
    for (dll = (IMAGE_IMPORT_DESCRIPTOR *)(base + imports->VirtualAddress); dll->Name != 0; ++dll) {
        IMAGE_THUNK_DATA *name, *slot;
        if (lstrcmpiA((const char *)(base + dll->Name), "msvcrt.dll") != 0 || dll->OriginalFirstThunk == 0) continue;
        name = (IMAGE_THUNK_DATA *)(base + dll->OriginalFirstThunk);
        slot = (IMAGE_THUNK_DATA *)(base + dll->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
            if (lstrcmpA((const char *)((IMAGE_IMPORT_BY_NAME *)(base + name->u1.AddressOfData))->Name, "malloc") == 0) {
                g_mallocSlot = (MallocFn *)&slot->u1.Function;
                g_realMalloc = *g_mallocSlot;
                SetMallocSlot(StarvedMalloc);
                return;
            }
        }
    }
}

static void FeedProgram(void) {
    if (g_mallocSlot != NULL) SetMallocSlot(g_realMalloc);
    g_mallocSlot = NULL;
}
#endif

/* Ends the process a while after the module was described and freed: the
   module pins itself so that this code stays mapped. */
static DWORD WINAPI __attribute__((unused)) ExitLater(LPVOID unused) {
    (void)unused;
    Sleep(300);
    ExitProcess(HOSTILE_LATE_EXIT_STATUS);
}

#if HOSTILE_KIND == HOSTILE_NEEDS_DEPENDENCY
/* From AVProbeDependency.dll, which lies beside the module and nowhere the
   loader looks but the current folder. */
__declspec(dllimport) LONG ProbeDependencyCount(void);
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        WCHAR path[MAX_PATH];
        WCHAR *p, *name = path;
        GetModuleFileNameW(instance, path, MAX_PATH);
        for (p = path; *p; ++p) {
            if (*p == L'\\' || *p == L'/') name = p + 1;
        }
        lstrcpynW(g_fileName, name, 64);
        lstrcpynW(g_folder, path, (int)(name - path) + 1);
        WriteProcessId(L"loaded-by.pid");
#if HOSTILE_KIND == HOSTILE_ATTACH_ACCESS_VIOLATION
        AccessViolation();
#elif HOSTILE_KIND == HOSTILE_LOAD_ERROR_ZERO
        /* Wine's loader fails the load with the exception's code as its
           status, which it turns into the error number 0 for this code. */
        RaiseException(HOSTILE_ZERO_ERROR_CODE, EXCEPTION_NONCONTINUABLE, 0, NULL);
#elif HOSTILE_KIND == HOSTILE_WINDOW
        /* A licence prompt that waits for the user, then describes itself. */
        MessageBoxW(NULL, L"Enter your licence key to go on.", L"Licence check", MB_OK);
#elif HOSTILE_KIND == HOSTILE_EXIT_IN_ATTACH
        ExitProcess(HOSTILE_EXIT_STATUS);
#elif HOSTILE_KIND == HOSTILE_ATTACH_HANG
        Sleep(INFINITE);
#elif HOSTILE_KIND == HOSTILE_WRITES_STDOUT
        Flood();
#elif HOSTILE_KIND == HOSTILE_LINGERING_CHILD
        StartLingeringChild();
#elif HOSTILE_KIND == HOSTILE_LATE_EXIT
        {
            HMODULE pinned;
            HANDLE thread;
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                               g_fileName, &pinned);
            thread = CreateThread(NULL, 0, ExitLater, NULL, 0, NULL);
            if (thread != NULL) CloseHandle(thread);
        }
#endif
    } else if (reason == DLL_PROCESS_DETACH) {
#if HOSTILE_KIND == HOSTILE_DETACH_ACCESS_VIOLATION
        /* Only at FreeLibrary: a process that ends leaves modules alone. */
        if (reserved == NULL) AccessViolation();
#elif HOSTILE_KIND == HOSTILE_DETACH_TERMINATE
        if (reserved == NULL) TerminateProcess(GetCurrentProcess(), HOSTILE_DETACH_STATUS);
#elif HOSTILE_KIND == HOSTILE_STARVES_PROBE
        FeedProgram();
#endif
    }
    return TRUE;
}

static AVPluginHandle AVPLUGIN_CALL Create(IUnknown *host, AVPluginArg param) {
    (void)host;
    (void)param;
    return 1;
}
static LONG AVPLUGIN_CALL Destroy(AVPluginHandle handle) {
    (void)handle;
    return 0;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount) {
#if HOSTILE_KIND == HOSTILE_WINDOW_THEN_CRASH
    /* Out of the loader's reach, which would turn a fault in DllMain into a refused load. */
    MessageBoxW(NULL, L"Enter your licence key to go on.", L"Licence check", MB_OK);
    AccessViolation();
#endif
#if HOSTILE_KIND == HOSTILE_COUNT_ACCESS_VIOLATION
    AccessViolation();
#elif HOSTILE_KIND == HOSTILE_STACK_OVERFLOW
    *pCount = Recurse(NULL);
#elif HOSTILE_KIND == HOSTILE_ABORT
    abort();
#elif HOSTILE_KIND == HOSTILE_STARVES_PROBE
    StarveProgram();
#endif
#if HOSTILE_KIND == HOSTILE_NEEDS_DEPENDENCY
    *pCount = ProbeDependencyCount();
#else
    *pCount = HOSTILE_COUNT;
#endif
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo) {
    GUID id = {0x5EC0DE00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0}};
    WCHAR name[64];
    const WCHAR *p;
    unsigned hash = 2166136261u;
#if HOSTILE_KIND == HOSTILE_INFO_ACCESS_VIOLATION
    AccessViolation();
#elif HOSTILE_KIND == HOSTILE_TERMINATE_SELF
    TerminateProcess(GetCurrentProcess(), HOSTILE_TERMINATE_STATUS);
#elif HOSTILE_KIND == HOSTILE_INFO_HANG
    Sleep(INFINITE);
#elif HOSTILE_KIND == HOSTILE_WRITES_STDOUT
    Flood();
#elif HOSTILE_KIND == HOSTILE_SLOW
    if (index == 0) Sleep(HOSTILE_DELAY_MS);
#endif
    for (p = g_fileName; *p; ++p) hash = (hash ^ (unsigned)(*p | 0x20)) * 16777619u;
    id.Data1 = hash;
    id.Data2 = (unsigned short)index;
    id.Data4[7] = (unsigned char)(index >> 8);
    id.Data4[6] = (unsigned char)(index >> 16);
    wsprintfW(name, L"%s #%ld", g_fileName, index);
    AVPluginDescribe(pInfo, &id, 1, 0, name);
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = Create;
    pInfo->pfnDestroy = Destroy;
#if HOSTILE_KIND == HOSTILE_FIRST_RECORD_INVALID
    if (index == 0) pInfo->pfnDestroy = NULL;
#endif
    return S_OK;
}

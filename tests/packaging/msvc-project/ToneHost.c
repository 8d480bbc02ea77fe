/* A host in C built with the Visual C++ ABI against the installed package:
   loads the project's AVPluginManager.dll from beside itself, gives it a log
   service written here with the headers' C declarations, lets it find the
   sample Test Tone plugin in AVPlugins\ and renders a known wave through it.
   Prints what went wrong and exits 1 on any failure. */
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Every public header but HostLog.h (its library is built against GCC's C++ library). */
#include "AVPluginManager/AVComponentModule.h"
#include "AVPluginManager/AVPluginSlots.h"
#include "AVPluginManager/IAVPluginManager.h"
#include "AVPluginManager/IAVPluginManager2.h"

static const GUID kToneId = {0x6A1F3C52, 0x8E0B, 0x4D0A, {0x9B, 0x7E, 0x21, 0xC4, 0xF1, 0xD0, 0xA0, 0x01}};

/* The log: Trace formats each line and keeps whether the plugin's line came. */
static ILog theLog;
static ILogFactory theFactory;
static LONG linesSeen;
static LONG pluginLineSeen;

static HRESULT STDMETHODCALLTYPE LogQueryInterface(ILog *This, REFIID riid, void **ppv) {
    (void)This;
    (void)riid;
    *ppv = NULL;
    return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE LogAddRef(ILog *This) {
    (void)This;
    return 2;
}
static ULONG STDMETHODCALLTYPE LogRelease(ILog *This) {
    (void)This;
    return 1;
}
static HRESULT __cdecl LogTrace(ILog *This, const WCHAR *format, ...) {
    WCHAR line[512];
    va_list args;
    (void)This;
    va_start(args, format);
    vswprintf(line, sizeof(line) / sizeof(line[0]), format, args);
    va_end(args);
    ++linesSeen;
    if (wcsstr(line, L"GetAVPluginInfo 0 success,name = Test Tone,") != NULL) pluginLineSeen = 1;
    printf("log: %ls", line);
    return S_OK;
}
static const ILogVtbl kLogVtbl = {LogQueryInterface, LogAddRef, LogRelease, {NULL}, LogTrace};

static HRESULT STDMETHODCALLTYPE FactoryQueryInterface(ILogFactory *This, REFIID riid, void **ppv) {
    if (IsEqualGUID(riid, &IID_ILogFactory) || IsEqualGUID(riid, &IID_IUnknown)) {
        *ppv = This;
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE FactoryAddRef(ILogFactory *This) {
    (void)This;
    return 2;
}
static ULONG STDMETHODCALLTYPE FactoryRelease(ILogFactory *This) {
    (void)This;
    return 1;
}
static HRESULT STDMETHODCALLTYPE FactoryCreateLog(ILogFactory *This, const WCHAR *name, LONG arg1, LONG arg2,
                                                  ILog **ppLog) {
    (void)This;
    (void)arg1;
    (void)arg2;
    if (wcscmp(name, L"AVPluginManager") != 0) return E_FAIL;
    *ppLog = &theLog;
    return S_OK;
}
static const ILogFactoryVtbl kFactoryVtbl = {FactoryQueryInterface, FactoryAddRef, FactoryRelease, FactoryCreateLog};

static int Fail(const char *what, long value) {
    printf("tone-host-c: %s (%ld / 0x%08lX)\n", what, value, (unsigned long)value);
    return 1;
}

/* Stereo at 8000 Hz, 1000 Hz at full scale: a period is 8 frames, so frame 2
   is the crest and frame 6 the trough, in both channels. */
static int Render(IAVPlugin *plugin) {
    short samples[16 * 2];
    LONG written = 0;
    DWORD rate = 0, channels = 0, frequency = 0;
    memset(samples, 0, sizeof(samples));
    if (plugin->lpVtbl->Method3(plugin, 8000, 2) != 0 || plugin->lpVtbl->Method1(plugin, 1000) != 0 ||
        plugin->lpVtbl->Method2(plugin, 32767) != 0) {
        return Fail("the plugin refused the format", 0);
    }
    if (plugin->lpVtbl->Method7(plugin, (AVPluginArg)samples, sizeof(samples), 16, (AVPluginArg)&written) != 0 ||
        written != 16) {
        return Fail("rendering failed", written);
    }
    if (samples[0] != 0 || samples[2 * 2] != 32767 || samples[2 * 2 + 1] != 32767 || samples[6 * 2] != -32767 ||
        samples[10 * 2] != 32767) {
        return Fail("the wave is not the one asked for, frame 2 is", samples[2 * 2]);
    }
    plugin->lpVtbl->Method8(plugin, (AVPluginArg)&rate, (AVPluginArg)&channels, (AVPluginArg)&frequency);
    if (rate != 8000 || channels != 2 || frequency != 1000) return Fail("the format read back differs", (long)rate);
    return 0;
}

int main(void) {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    HMODULE module;
    ZKDllFn zkdll;
    ModuleFunctionTable table;
    void *created = NULL;
    IAVPluginManager *manager;
    IAVPlugin *plugin = NULL;
    HRESULT hr;
    int status;

    theLog.lpVtbl = &kLogVtbl;
    theFactory.lpVtbl = &kFactoryVtbl;
    while (length > 0 && path[length - 1] != L'\\') --length;
    path[length] = L'\0';
    if (length + 20 >= MAX_PATH) return Fail("program path too long", (long)length);
    wcscat(path, L"AVPluginManager.dll");
    module = LoadLibraryW(path);
    if (module == NULL) return Fail("cannot load AVPluginManager.dll", (long)GetLastError());
    zkdll = (ZKDllFn)(void (*)(void))GetProcAddress(module, ZKDLL_EXPORT);
    if (zkdll == NULL) return Fail("no ZKDll export", 0);
    memset(&table, 0, sizeof(table));
    table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    hr = zkdll(&table);
    if (FAILED(hr)) return Fail("ZKDll failed", hr);
    hr = table.pfnCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, NULL, (IUnknown *)&theFactory,
                                 &created);
    if (FAILED(hr)) return Fail("creating the manager failed", hr);
    manager = (IAVPluginManager *)created;
    manager->lpVtbl->InitPlugins(manager, NULL); /* AVPlugins\ beside the DLL */

    hr = manager->lpVtbl->CreatePlugin(manager, &kToneId, 8000, &plugin);
    if (FAILED(hr) || plugin == NULL) {
        status = Fail("CreatePlugin failed", hr);
    } else {
        status = Render(plugin);
        manager->lpVtbl->ReleasePlugin(manager, plugin);
    }
    manager->lpVtbl->Release(manager);
    FreeLibrary(module);
    if (status == 0 && !pluginLineSeen) status = Fail("the log had no line for the plugin; lines", linesSeen);
    if (status == 0) printf("tone-host-c: rendered the Test Tone through the manager, with its log, in C\n");
    return status;
}

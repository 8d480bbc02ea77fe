/* A host in plain C built against the installed package: loads
   AVPluginManager.dll from beside itself, finds the Wide Echo plugin in
   AVPlugins\, and checks that the create parameter and three arguments come
   back unchanged (values above 2^32 on x64), then releases the instance and
   sees it destroyed. Prints what went wrong and exits 1 on any failure. */
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "AVPluginManager/AVComponentModule.h"
#include "AVPluginManager/IAVPluginManager.h"

/* Must equal the identifier in WidePlugin.c: main compares the plugin's description with it, and
   UseOnce creates by it. */
static const GUID kWideId = {0x6E1F2A3B, 0x4C5D, 0x4E6F, {0x80, 0x71, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7}};

#if defined(_WIN64)
/* The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
   WIDE_VALUE(5, 7) is 0x0000000500000007 on x64 and 7 on x86, where an argument has no room for
   the high half. */
#define WIDE_VALUE(high, low) ((AVPluginArg)(((unsigned long long)(high) << 32) | (low)))
#else
#define WIDE_VALUE(high, low) ((AVPluginArg)(low))
#endif

/* Prints the value in decimal for counts and in hexadecimal for HRESULTs; E_FAIL shows as
   0x80004005. It returns 1 so that a caller can report and fail in one statement. */
static int Fail(const char *what, long value) {
    printf("wide-host: %s (%ld / 0x%08lX)\n", what, value, (unsigned long)value);
    return 1;
}

/* Takes one instance through create, echo, compare, live count and release. Every path after a
   successful creation releases the instance, because one left over would spoil the live count of
   the second run. */
static int UseOnce(IAVPluginManager *manager) {
    /* sent[0] travels as the create parameter and sent[1] to sent[3] as method arguments. Each has
       a non-zero high half on x64, so a value cut to 32 bits can't compare equal:
       0x0000000500000007 would come back as 7. */
    const AVPluginArg sent[4] = {WIDE_VALUE(0x00000005u, 0x00000007u), WIDE_VALUE(0x12345678u, 0x9ABCDEF0u),
                                 WIDE_VALUE(0xFEDCBA98u, 0x76543210u), WIDE_VALUE(0x00000001u, 0x00000001u)};
    AVPluginArg back[4] = {0, 0, 0, 0};
    IAVPlugin *plugin = NULL;
    /* Starts at a value the check below rejects, so a Method8 that succeeds without storing
       anything does not pass. */
    LONG live = -1;
    int i;
    HRESULT hr = manager->lpVtbl->CreatePlugin(manager, &kWideId, sent[0], &plugin);
    if (FAILED(hr) || plugin == NULL) return Fail("CreatePlugin failed", hr);
    /* The address of back goes through the last argument as an integer. The plugin writes four
       values there: the create parameter first, then the three arguments, in the same order as
       sent. */
    hr = plugin->lpVtbl->Method7(plugin, sent[1], sent[2], sent[3], (AVPluginArg)back);
    if (FAILED(hr)) {
        manager->lpVtbl->ReleasePlugin(manager, plugin);
        return Fail("Method7 failed", hr);
    }
    for (i = 0; i < 4; ++i) {
        if (back[i] != sent[i]) {
            manager->lpVtbl->ReleasePlugin(manager, plugin);
            printf("wide-host: argument %d came back as 0x%llX, sent 0x%llX\n", i, (unsigned long long)back[i],
                   (unsigned long long)sent[i]);
            return 1;
        }
    }
    /* The count must be read while the instance still exists. The result is judged after the
       release, so success and failure both leave nothing alive. */
    hr = plugin->lpVtbl->Method8(plugin, (AVPluginArg)&live, 0, 0);
    manager->lpVtbl->ReleasePlugin(manager, plugin);
    if (FAILED(hr) || live != 1) return Fail("not exactly one live instance", live);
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
    AVPluginDesc desc;
    HRESULT hr;
    LONG count;
    int status = 0;

    while (length > 0 && path[length - 1] != L'\\') --length;
    path[length] = L'\0';
    /* The DLL name has 19 characters and needs a terminator, 20 in all. This check must come
       before wcscat, which knows no buffer size; with MAX_PATH at 260, the longest folder accepted
       is 239 characters. */
    if (length + 20 >= MAX_PATH) return Fail("program path too long", (long)length);
    wcscat(path, L"AVPluginManager.dll");
    module = LoadLibraryW(path);
    if (module == NULL) return Fail("cannot load AVPluginManager.dll", (long)GetLastError());
    zkdll = (ZKDllFn)(void (*)(void))GetProcAddress(module, ZKDLL_EXPORT);
    if (zkdll == NULL) return Fail("no ZKDll export", 0);
    memset(&table, 0, sizeof(table));
    /* Set after the memset, which would otherwise clear it, and before the call, so that ZKDll
       receives a table with its size filled in. */
    table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    hr = zkdll(&table);
    if (FAILED(hr)) return Fail("ZKDll failed", hr);
    /* The fourth argument is the host object, null here, so this run also shows that a manager can
       be created and used without a log service. */
    hr = table.pfnCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, NULL, NULL, &created);
    if (FAILED(hr)) return Fail("creating the manager failed", hr);
    manager = (IAVPluginManager *)created;
    manager->lpVtbl->InitPlugins(manager, NULL); /* AVPlugins\ beside the DLL */

    count = manager->lpVtbl->GetPluginCount(manager);
    memset(&desc, 0, sizeof(desc));
    /* The tests run in order and stop at the first failure, so desc is compared once GetPluginInfo
       has succeeded in filling it. */
    if (count != 1) {
        status = Fail("expected exactly one plugin", count);
    } else if (FAILED(hr = manager->lpVtbl->GetPluginInfo(manager, 0, &desc)) ||
               memcmp(&desc.guid, &kWideId, sizeof(GUID)) != 0 || wcscmp(desc.name, L"Consumer Wide Echo") != 0) {
        status = Fail("the plugin's description is not the Wide Echo's", hr);
    } else {
        /* Twice: the second instance is alone only if releasing destroyed the first. */
        status = UseOnce(manager);
        if (status == 0) status = UseOnce(manager);
    }
    /* The manager's function table and code are inside the DLL, so this release must come before
       FreeLibrary. */
    manager->lpVtbl->Release(manager);
    FreeLibrary(module);
    if (status == 0) {
        printf("wide-host: %d-bit arguments reached the plugin unchanged and each instance was released\n",
               (int)(sizeof(AVPluginArg) * 8));
    }
    return status;
}

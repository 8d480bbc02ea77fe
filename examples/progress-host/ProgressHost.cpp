// avplugin-progress-host: a host that shows its plugin scan as it goes, as a
// progress dialog would, with the user's skip and cancel. It scans the
// folder named on its command line (or AVPlugins\ beside the DLL) with
// isolated probes, a cache beside itself and loading on first use; prints
// "module n of N" for each module as it starts (n its place in this scan),
// "done d of N" with the module's own time as each one ends, how many probes
// run and, while a probe works, which module it waits for and for how long;
// skips a module the probe has waited on for
// longer than the skip time given (in ms, default: never), and cancels the
// whole scan on Ctrl+C. At the end it prints GetScanResult's counts.
// Only the public headers are used; the DLL is loaded at run time.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cwchar>

#include "AVPluginManager/AVComponentModule.h"
#include "AVPluginManager/IAVPluginManager3.h"

namespace {

IAVPluginManager3* g_manager = nullptr;  // for the console's Ctrl+C handler

// Ctrl+C comes on a thread of the console's: CancelScan may be called from any thread.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT && g_manager != nullptr) {
        std::printf("cancelling...\n");
        g_manager->CancelScan();
        return TRUE;
    }
    return FALSE;
}

struct Dialog {
    DWORD skipAfterMs = 0;  // 0: never skip
};

// The manager fills as much of AVScanProgress as it knows (cbSize); a
// manager older than position leaves it out, and its place is not shown.
LONG PositionOf(const AVScanProgress* progress) {
    return progress->cbSize >= offsetof(AVScanProgress, position) + sizeof(LONG) ? progress->position : -1;
}

// Runs on the thread that called InitPlugins, with no lock of the manager held.
DWORD STDMETHODCALLTYPE OnProgress(void* context, const AVScanProgress* progress) {
    const Dialog& dialog = *static_cast<const Dialog*>(context);
    const LONG position = PositionOf(progress);
    switch (progress->event) {
        case AVSCANEV_BEGIN:
            std::printf("scanning %ld modules\n", progress->total);
            break;
        case AVSCANEV_MODULE_START:
            if (position >= 0) {
                std::printf("module %ld of %ld: %ls (%ld running)\n", position + 1, progress->total, progress->path,
                            progress->running);
            } else {
                std::printf("module: %ls\n", progress->path);
            }
            break;
        case AVSCANEV_MODULE_DONE:
            if (position >= 0) {
                std::printf("  done %ld of %ld: module %ld in %lu ms\n", progress->done, progress->total, position + 1,
                            progress->elapsedMs);
            } else {
                std::printf("  done %ld of %ld\n", progress->done, progress->total);
            }
            break;
        case AVSCANEV_WAITING:
            std::printf("  waiting for %ls: %lu of %lu ms\n", progress->path, progress->elapsedMs, progress->timeoutMs);
            if (dialog.skipAfterMs != 0 && progress->elapsedMs >= dialog.skipAfterMs) {
                std::printf("  skipped\n");
                return AVSCANCB_SKIP;  // the user pressed "skip"
            }
            break;
        case AVSCANEV_END:
            std::printf("done\n");
            break;
        default:
            break;
    }
    return AVSCANCB_CONTINUE;
}

// Beside this program's own file.
bool Beside(const WCHAR* name, WCHAR (&path)[MAX_PATH]) {
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    WCHAR* slash = std::wcsrchr(path, L'\\');
    if (slash == nullptr || (slash + 1 - path) + std::wcslen(name) >= MAX_PATH) return false;
    std::wcscpy(slash + 1, name);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const WCHAR* root = argc > 1 ? argv[1] : nullptr;
    Dialog dialog;
    if (argc > 2) dialog.skipAfterMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));

    WCHAR dll[MAX_PATH];
    WCHAR cache[MAX_PATH];
    if (!Beside(L"AVPluginManager.dll", dll) || !Beside(L"plugins.cache", cache)) return 1;
    HMODULE module = LoadLibraryW(dll);
    auto zkdll = module != nullptr
                     ? reinterpret_cast<ZKDllFn>(reinterpret_cast<void*>(GetProcAddress(module, ZKDLL_EXPORT)))
                     : nullptr;
    ModuleFunctionTable table = {};
    table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    void* created = nullptr;
    if (zkdll == nullptr || FAILED(zkdll(&table)) ||
        FAILED(table.pfnCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager3, nullptr, nullptr, &created))) {
        std::printf("progress host: no manager\n");
        return 1;
    }
    IAVPluginManager3* manager = static_cast<IAVPluginManager3*>(created);

    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    options.cacheFile = cache;
    options.probes = 0;  // one per logical processor, at most 8
    options.progress = OnProgress;
    options.progressContext = &dialog;
    HRESULT hr = manager->SetScanOptions(&options);
    if (SUCCEEDED(hr)) {
        g_manager = manager;
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
        hr = manager->InitPlugins(root);  // S_OK also when cancelled: the result says so
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        g_manager = nullptr;
    }
    AVScanResult result = {};
    result.cbSize = sizeof result;
    if (SUCCEEDED(hr) && SUCCEEDED(manager->GetScanResult(&result))) {
        std::printf("%ld modules in %lu ms with %lu probes: %ld plugins; %ld loaded, %ld deferred, %ld refused, "
                    "%ld crashed, %ld hung, %ld skipped%s%s\n",
                    result.modules, result.elapsedMs, result.probesStarted, result.plugins, result.loaded,
                    result.deferred, result.refused, result.crashed, result.hung, result.skipped,
                    (result.flags & AVSCANR_CANCELLED) != 0 ? "; cancelled" : "",
                    (result.flags & AVSCANR_CACHE_READ) != 0 ? "; from the cache" : "");
    }
    manager->Release();
    FreeLibrary(module);
    return SUCCEEDED(hr) ? 0 : 1;
}

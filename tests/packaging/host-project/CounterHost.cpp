// A host built against the installed package: loads AVPluginManager.dll from
// beside itself, gives it the ready log service (lines to standard error),
// has it scan isolated (AVSCAN_ISOLATE: the Counter module in AVPlugins\ is
// first described by avplugin-scan.exe beside the DLL), and uses the plugin.
// Prints what went wrong and exits 1 on any failure.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "AVPluginManager/AVComponentModule.h"
#include "AVPluginManager/HostLog.h"
#include "AVPluginManager/IAVPluginManager.h"
#include "AVPluginManager/IAVPluginManager2.h"

static const GUID kCounterId = {0x0C5B1E7A, 0x3D2F, 0x4B61, {0x8A, 0x90, 0x7E, 0x6D, 0x5C, 0x4B, 0x3A, 0x21}};

static int Fail(const char* what, long value) {
    std::printf("consumer-host: %s (%ld / 0x%08lX)\n", what, value, static_cast<unsigned long>(value));
    return 1;
}

int main() {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\') --length;
    path[length] = L'\0';
    if (length + 20 >= MAX_PATH) return Fail("program path too long", static_cast<long>(length));
    std::wcscat(path, L"AVPluginManager.dll");

    HMODULE module = LoadLibraryW(path);
    if (module == nullptr) return Fail("cannot load AVPluginManager.dll", static_cast<long>(GetLastError()));
    auto zkdll = reinterpret_cast<ZKDllFn>(reinterpret_cast<void*>(GetProcAddress(module, ZKDLL_EXPORT)));
    if (zkdll == nullptr) return Fail("no ZKDll export", 0);
    ModuleFunctionTable table = {};
    table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    HRESULT hr = zkdll(&table);
    if (FAILED(hr)) return Fail("ZKDll failed", hr);

    ILogFactory* logs = nullptr;
    hr = AVHostLogCreateStandardErrorFactory(&logs);
    if (FAILED(hr)) return Fail("the log service could not be made", hr);
    // The factory is the host object: the first creation binds the module's
    // log from it, and the manager hands it to every plugin it creates.
    void* created = nullptr;
    hr = table.pfnCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, logs, &created);
    if (FAILED(hr)) {
        logs->Release();
        return Fail("creating the manager failed", hr);
    }
    IAVPluginManager* manager = static_cast<IAVPluginManager*>(created);
    IAVPluginManager2* second = nullptr;
    hr = manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second));
    if (FAILED(hr)) {
        manager->Release();
        logs->Release();
        return Fail("the manager has no IAVPluginManager2", hr);
    }
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = AVSCAN_ISOLATE;  // the probe beside the DLL, its default timeout
    hr = second->SetScanOptions(&options);
    int status = 0;
    if (FAILED(hr)) status = Fail("SetScanOptions refused AVSCAN_ISOLATE", hr);
    manager->InitPlugins(nullptr);  // AVPlugins\ beside the DLL

    AVModuleStatus scanned = {};
    scanned.cbSize = sizeof scanned;
    if (status == 0 && (second->GetModuleCount() != 1 || FAILED(hr = second->GetModuleStatus(0, &scanned)))) {
        status = Fail("the scan did not list the one module", second->GetModuleCount());
    } else if (status == 0 && (scanned.state != AVMODULE_LOADED || (scanned.flags & AVMODULEF_PROBED) == 0)) {
        std::printf("consumer-host: %ls\n", scanned.reason);
        status = Fail("the module was not probed and loaded", static_cast<long>(scanned.state));
    }
    second->Release();

    LONG count = manager->GetPluginCount();
    AVPluginDesc desc = {};
    IAVPlugin* plugin = nullptr;
    LONG total = 0;
    LONG calls = 0;
    if (status != 0) {
        // already said
    } else if (count != 1) {
        status = Fail("expected exactly one plugin", count);
    } else if (FAILED(hr = manager->GetPluginInfo(0, &desc)) || std::memcmp(&desc.guid, &kCounterId, sizeof(GUID)) != 0 ||
               std::wcscmp(desc.name, L"Consumer Counter") != 0) {
        status = Fail("the plugin's description is not the Counter's", hr);
    } else if (FAILED(hr = manager->CreatePlugin(&kCounterId, 40, &plugin))) {
        status = Fail("CreatePlugin failed", hr);
    } else {
        if (FAILED(hr = plugin->Method7(1, 2, 3, reinterpret_cast<AVPluginArg>(&total))) || total != 6) {
            status = Fail("Method7 did not add 1 + 2 + 3", total);
        } else if (FAILED(hr = plugin->Method8(reinterpret_cast<AVPluginArg>(&calls), 0, 0)) || calls != 41) {
            status = Fail("Method8 did not report the calls counted from param 40", calls);
        } else if (plugin->Method7(1, 2, 3, 0) != E_FAIL) {
            status = Fail("Method7 with a null total did not fail", 0);
        } else if (FAILED(hr = plugin->Method3(1, 2)) || (hr = plugin->Method9(1, 2, 3)) != E_FAIL) {
            // The Counter leaves both to AVPluginSetDefaults: one does nothing, the other is not supported.
            status = Fail("the default Method3 did not succeed or the default Method9 did not fail", hr);
        }
        manager->ReleasePlugin(plugin);
    }
    manager->Release();
    logs->Release();      // the module keeps its own log until it is unloaded
    FreeLibrary(module);
    if (status == 0) {
        std::printf("consumer-host: the probe described the Counter module, and the plugin was loaded through the "
                    "installed DLL and used\n");
    }
    return status;
}

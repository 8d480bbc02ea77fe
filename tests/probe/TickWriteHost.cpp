// A host that scans a root isolated with the cache, loading on use, with a
// probe timeout of its choosing, and is meant to be killed while a probe
// hangs: the test reads what the cache file held by then.
// Usage: tick_write_host <root> <cache file> <probe timeout ms>
// Exit code 0 after a whole scan; 200 and up: a failure before the scan.
#include <windows.h>

#include <cwchar>
#include <string>

#include "AVPluginManager/IAVPluginManager2.h"
#include "HostSide/HostPaths.h"
#include "HostSide/ManagerModule.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 200;
    }
    hostside::ManagerModule module(hostside::ProgramFolder() + L"AVPluginManager.dll");
    if (!module.Loaded()) {
        return 201;
    }
    IAVPluginManager* manager = module.CreateManager(nullptr);
    if (manager == nullptr) {
        return 202;
    }
    IAVPluginManager2* second = nullptr;
    if (FAILED(manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second)))) {
        return 203;
    }
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE | AVSCAN_ISOLATE;
    options.cacheFile = argv[2];
    options.probeTimeoutMs = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
    if (second->SetScanOptions(&options) != S_OK) {
        return 204;
    }
    second->InitPlugins(argv[1]);
    second->Release();
    manager->Release();
    return 0;
}

// A host process for the cache tests: loads the manager DLL from beside this
// program, scans a root with the cache on and reports what it registered.
//   cache_child.exe <root> <cache file> <flags> [rounds expected [touched file]]
// Without expected, the exit code is the registry's record count; with it,
// 0 when every round registered expected records, else 100 + the first round
// that did not. Before each round the touched file's last-write time moves,
// so every round changes the cache. 200 and up: a failure before a scan.
// Flags with 0x80000000 set: after each scan every registered plugin is
// created and released again (its module loaded at first use when deferred);
// with 0x40000000 as well, AVTC_KILL_IN_DLLMAIN is set in the child's own
// environment between the scan and those first uses: a module that passes
// the scan (and its probe) and then kills the host at its first use.
// With AVTC_DIE_AT_LINE set, the host has a log, and it ends its own process
// (exit code 78) when the manager writes a line holding that text: a host
// that dies at that point of a scan.
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>

#include "AVPluginManager/IAVPluginManager2.h"
#include "HostLog/HostLogService.h"
#include "HostSide/HostPaths.h"
#include "HostSide/ManagerModule.h"

namespace {

// The log host of a host that dies at a line, or null.
std::unique_ptr<hostlog::LogHost> DyingLog() {
    WCHAR text[2048];
    DWORD length = GetEnvironmentVariableW(L"AVTC_DIE_AT_LINE", text, 2048);
    if (length == 0 || length >= 2048) {
        return nullptr;
    }
    std::wstring fatal(text, length);
    return std::unique_ptr<hostlog::LogHost>(new hostlog::LogHost([fatal](const std::wstring& line) {
        if (line.find(fatal) != std::wstring::npos) {
            TerminateProcess(GetCurrentProcess(), 78);
        }
    }));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        return 200;
    }
    std::unique_ptr<hostlog::LogHost> log = DyingLog();  // outlives the manager module
    hostside::ManagerModule module(hostside::ProgramFolder() + L"AVPluginManager.dll");
    if (!module.Loaded()) {
        return 201;
    }
    DWORD flags = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 0));
    const bool createEach = (flags & 0x80000000u) != 0;
    const bool killAtFirstUse = (flags & 0x40000000u) != 0;
    flags &= ~(0x80000000u | 0x40000000u);
    int rounds = argc > 4 ? _wtoi(argv[4]) : 1;
    LONG expected = argc > 5 ? _wtoi(argv[5]) : -1;
    const wchar_t* touched = argc > 6 ? argv[6] : nullptr;
    LONG count = 0;
    for (int round = 0; round < rounds; ++round) {
        if (touched != nullptr) {
            HANDLE file = CreateFileW(touched, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                FILETIME now;
                GetSystemTimeAsFileTime(&now);
                now.dwLowDateTime += static_cast<DWORD>(GetCurrentProcessId() + round) * 10000u;
                SetFileTime(file, nullptr, nullptr, &now);
                CloseHandle(file);
            }
        }
        IAVPluginManager* manager = module.CreateManager(log ? log->AsHost() : nullptr);
        if (manager == nullptr) {
            return 202;
        }
        IAVPluginManager2* second = nullptr;
        if (FAILED(manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second)))) {
            return 203;
        }
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        options.cacheFile = argv[2];
        if (second->SetScanOptions(&options) != S_OK) {
            return 204;
        }
        second->InitPlugins(argv[1]);
        count = second->GetPluginCount();
        if (killAtFirstUse) {
            SetEnvironmentVariableW(L"AVTC_KILL_IN_DLLMAIN", L"1");
        }
        for (LONG i = 0; createEach && i < count; ++i) {
            AVPluginDesc desc = {};
            IAVPlugin* plugin = nullptr;
            if (second->GetPluginInfo(i, &desc) == S_OK && second->CreatePlugin(&desc.guid, 0, &plugin) == S_OK) {
                second->ReleasePlugin(plugin);
            }
        }
        second->Release();
        manager->Release();
        if (expected >= 0 && count != expected) {
            return 100 + round;
        }
    }
    return expected >= 0 ? 0 : static_cast<int>(count);
}

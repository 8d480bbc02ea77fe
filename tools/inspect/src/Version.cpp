#include "Version.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "AVPluginManager/AVComponentModule.h"
#include "Explain.h"
#include "HostLog/LogFormat.h"

namespace inspect {

namespace {

// "1.0.0.0" from the file's version resource, or empty when it has none.
std::string FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                  static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
    return text;
}

}  // namespace

std::string VersionText(const std::wstring& dllPath, std::string* error) {
    std::string text = "avplugin-inspect " AVPM_INSPECTOR_VERSION "\n";
    std::string shown = hostlog::ToUtf8(dllPath);
    // The module table needs ZKDll, so the DLL is loaded as a host loads it.
    HMODULE module = LoadLibraryW(dllPath.c_str());
    if (module == nullptr) {
        LONG code = static_cast<LONG>(GetLastError());
        *error = "cannot load the plugin manager " + shown + ": " + ExplainManagerLoad(code, dllPath);
        return text;
    }
    std::string words;
    auto zkdll = reinterpret_cast<ZKDllFn>(reinterpret_cast<void*>(GetProcAddress(module, ZKDLL_EXPORT)));
    ModuleFunctionTable table = {};
    table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    if (zkdll == nullptr) {
        *error = shown + " has no ZKDll export: it is not the plugin manager module";
    } else if (SUCCEEDED(zkdll(&table)) && table.pfnGetVersion != nullptr) {
        DWORD version[3] = {};
        table.pfnGetVersion(&version[0], &version[1], &version[2]);
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "0x%08lX %lu %lu", static_cast<unsigned long>(version[0]),
                      static_cast<unsigned long>(version[1]), static_cast<unsigned long>(version[2]));
        words = buffer;
    }
    FreeLibrary(module);
    if (!error->empty()) return text;
    std::string file = FileVersion(dllPath);
    text += "AVPluginManager.dll " + (file.empty() ? std::string("(no version resource)") : file) +
            (words.empty() ? "" : ", module version " + words) + "  " + shown + "\n";
    return text;
}

}  // namespace inspect

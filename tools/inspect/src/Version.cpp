/*
 * Puts together the text that --version prints. The inspector's own line is ready before the DLL
 * is touched, so it comes back even when the manager cannot be loaded. Then the module's three
 * version words are read from the loaded DLL, and the four-part file version from its resource on
 * disk.
 */
#include "Version.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "HostLog/LogFormat.h"
#include "ManagerSession.h"
#include "Report.h"

namespace inspect {

namespace {

// "1.0.0.0" from the file's version resource, or empty when it has none.
std::string FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
    // Points into block after the query, so it is valid only while block lives.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    char text[64];
    // Each DWORD holds two parts, high word first: 0x00010002 gives "1.2".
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
    hostside::ManagerModule module(dllPath);
    *error = ModuleLoadError(module, dllPath);
    std::string words;
    DWORD version[3] = {};
    // Must come before Unload(), as it asks the loaded module; when it fails, words stays empty
    // and is left out below.
    if (module.Version(version)) words = VersionText(version);
    module.Unload();
    if (!error->empty()) return text;
    std::string file = FileVersion(dllPath);
    text += "AVPluginManager.dll " + (file.empty() ? std::string("(no version resource)") : file) +
            (words.empty() ? "" : ", module version " + words) + "  " + shown + "\n";
    return text;
}

}  // namespace inspect

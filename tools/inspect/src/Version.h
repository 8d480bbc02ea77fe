// --version: the inspector's own version, baked in at build, and the plugin
// manager's: the file version from the DLL's version resource, and the three
// words its ZKDll module table reports.
#pragma once

#include <string>

namespace inspect {

// The lines --version prints; *error says why the manager's part is missing, if it is.
std::string VersionText(const std::wstring& dllPath, std::string* error);

}  // namespace inspect

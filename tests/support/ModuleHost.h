// A host's view of a built AVPluginManager.dll: loads it from disk, fills the
// module function table through ZKDll and creates components, as a host
// framework does. The host-side library's manager module, under the names
// the tests use.
#pragma once

#include <windows.h>

#include <string>

#include "HostSide/ManagerModule.h"

namespace testing_support {

class LoadedModule : public hostside::ManagerModule {
public:
    // Loads path; ok() tells whether the module and its ZKDll were found.
    explicit LoadedModule(const std::wstring& path) : ManagerModule(path) {}

    bool ok() const { return Loaded(); }
};

}  // namespace testing_support

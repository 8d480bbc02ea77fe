// The handle of this module, stored once at process attach.
#pragma once

#include <windows.h>

namespace AVPluginManager {

HMODULE GetThisModule();
void SetThisModule(HMODULE module);

}  // namespace AVPluginManager

// Text helpers of the module entry: the default log name and the title of
// the module's file, which becomes the log name.
#pragma once

#include <windows.h>

namespace AVPluginManager {

// Converts an ANSI string, terminator included, into dest. Returns the units
// written, or 0 when capacity is not above the converted length (dest left
// alone) or the conversion fails (dest left empty).
int AnsiToWide(const char* source, WCHAR* dest, int capacity);

// The file name of module without its last extension ("AVPluginManager.Dll"
// gives "AVPluginManager"). 1 when it fits below capacity and was copied,
// else 0 with dest left alone.
int GetModuleTitle(HMODULE module, WCHAR* dest, int capacity);

}  // namespace AVPluginManager

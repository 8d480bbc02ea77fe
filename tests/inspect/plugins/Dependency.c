/* AVTestDependency.dll: a DLL that the test plugin AVPlugin_NeedsDependency
   imports. A host folder without it makes the loader refuse the plugin with
   "module not found", although the plugin file itself is there. */
#include <windows.h>

__declspec(dllexport) LONG TdPluginCount(void) { return 1; }

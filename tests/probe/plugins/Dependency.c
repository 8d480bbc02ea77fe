/* AVProbeDependency.dll: what AVPlugin_HostileNeedsDependency imports. Its
   count export asks it how many plugins to describe. */
#include <windows.h>

__declspec(dllexport) LONG ProbeDependencyCount(void) { return 2; }

// A host that probes one module with no timeout to speak of, so that a test
// can end this process while its probe is busy and see the probe end too.
// Usage: probe_host <module path>
#include <windows.h>

#include "probe/ProbeClient.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    AVPluginManager::ProbeClient client(nullptr, 600000);
    AVPluginManager::ProbeVerdict verdict;
    client.Describe(argv[1], &verdict);
    return 0;
}

/*
 * Calls a plugin manager through its C function tables: it gets the second interface, offers a
 * wrong and then a right option block, scans, and reads the first module's status. Results go into
 * the caller's struct instead of being judged here. Without the second interface it stops at once;
 * later failures do not end the run.
 */
#include "FromC.h"

#include <string.h>

void ScanFromC(IAVPluginManager *manager, const WCHAR *root, const WCHAR *cacheFile, CHostResults *results) {
    IAVPluginManager2 *second = NULL;
    AVScanOptions options;
    AVModuleStatus status;

    /* After an early return the later fields stay 0, which reads as S_OK, so query has to be
       checked first. */
    memset(results, 0, sizeof *results);
    results->optionsSize = (unsigned)sizeof(AVScanOptions);
    results->statusSize = (unsigned)sizeof(AVModuleStatus);
    results->query = manager->lpVtbl->QueryInterface(manager, &IID_IAVPluginManager2, (void **)&second);
    if (FAILED(results->query) || second == NULL) {
        return;
    }
    memset(&options, 0, sizeof options);
    options.cbSize = sizeof options - 1;
    options.flags = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    options.cacheFile = cacheFile;
    results->badOptions = second->lpVtbl->SetScanOptions(second, &options);
    options.cbSize = sizeof options;
    results->goodOptions = second->lpVtbl->SetScanOptions(second, &options);
    results->init = second->lpVtbl->InitPlugins(second, root);
    results->modules = second->lpVtbl->GetModuleCount(second);
    memset(&status, 0, sizeof status);
    status.cbSize = sizeof status;
    results->status = second->lpVtbl->GetModuleStatus(second, 0, &status);
    results->state = status.state;
    results->plugins = status.plugins;
    /* Gives back the reference that QueryInterface added; the caller keeps its own on manager. */
    second->lpVtbl->Release(second);
}

#include "ThirdFromC.h"

#include <string.h>

static DWORD STDMETHODCALLTYPE CountEvent(void *context, const AVScanProgress *progress) {
    LONG *events = (LONG *)context;
    if (progress->cbSize == sizeof(AVScanProgress)) {
        ++*events;
    }
    return AVSCANCB_CONTINUE;
}

void ScanThirdFromC(IAVPluginManager3 *manager, const WCHAR *root, ThirdHostResults *results) {
    AVScanOptions options;
    AVScanResult result;

    memset(results, 0, sizeof *results);
    results->optionsSize = (unsigned)sizeof(AVScanOptions);
    results->progressSize = (unsigned)sizeof(AVScanProgress);
    results->resultSize = (unsigned)sizeof(AVScanResult);
    memset(&result, 0, sizeof result);
    result.cbSize = sizeof result;
    results->before = manager->lpVtbl->GetScanResult(manager, &result);
    memset(&options, 0, sizeof options);
    options.cbSize = AVSCAN_OPTIONS_SIZE2;
    results->oldOptions = manager->lpVtbl->SetScanOptions(manager, &options);
    options.cbSize = sizeof options;
    options.progress = CountEvent;
    options.progressContext = &results->events;
    if (FAILED(manager->lpVtbl->SetScanOptions(manager, &options))) {
        return;
    }
    results->init = manager->lpVtbl->InitPlugins(manager, root);
    results->result = manager->lpVtbl->GetScanResult(manager, &result);
    results->modules = result.modules;
    results->cancel = manager->lpVtbl->CancelScan(manager);
}

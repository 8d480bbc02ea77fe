// A host written in C against IAVPluginManager2.
#pragma once

#include "AVPluginManager/IAVPluginManager2.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CHostResults {
    HRESULT query;          /* QueryInterface(IID_IAVPluginManager2) */
    HRESULT badOptions;     /* SetScanOptions with a cbSize one short */
    HRESULT goodOptions;    /* SetScanOptions(AVSCAN_CACHE, cacheFile) */
    HRESULT init;           /* InitPlugins(root) through the second interface */
    LONG modules;           /* GetModuleCount */
    HRESULT status;         /* GetModuleStatus(0) */
    DWORD state;            /* its state */
    LONG plugins;           /* its plugins */
    unsigned optionsSize;   /* sizeof(AVScanOptions) as C sees it */
    unsigned statusSize;    /* sizeof(AVModuleStatus) as C sees it */
} CHostResults;

/* Drives manager (an IAVPluginManager of a fresh manager) from C. */
void ScanFromC(IAVPluginManager *manager, const WCHAR *root, const WCHAR *cacheFile, CHostResults *results);

#ifdef __cplusplus
}
#endif

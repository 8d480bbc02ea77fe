/* A host written in C against IAVPluginManager3. */
#pragma once

#include "AVPluginManager/IAVPluginManager3.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ThirdHostResults {
    unsigned optionsSize;   /* sizeof(AVScanOptions) as C sees it */
    unsigned progressSize;  /* sizeof(AVScanProgress) */
    unsigned resultSize;    /* sizeof(AVScanResult) */
    HRESULT before;         /* GetScanResult before any scan */
    HRESULT oldOptions;     /* SetScanOptions with the second interface's size */
    HRESULT init;           /* InitPlugins(root) with a progress function */
    HRESULT result;         /* GetScanResult afterwards */
    LONG modules;           /* its modules */
    LONG events;            /* the progress function's calls */
    HRESULT cancel;         /* CancelScan with no scan running */
} ThirdHostResults;

/* Drives manager (the third interface of a fresh manager) from C over root. */
void ScanThirdFromC(IAVPluginManager3 *manager, const WCHAR *root, ThirdHostResults *results);

#ifdef __cplusplus
}
#endif

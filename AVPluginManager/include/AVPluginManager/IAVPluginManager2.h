/*
 * IAVPluginManager2: the same manager object's second interface, for hosts
 * that want per-module status, a registry cache and loading on first use.
 * Ask the manager for it with QueryInterface(IID_IAVPluginManager2); a host
 * that never does sees the manager exactly as through IAVPluginManager.
 * This header compiles as C and as C++.
 */
#ifndef AVPLUGINMANAGER_IAVPLUGINMANAGER2_H
#define AVPLUGINMANAGER_IAVPLUGINMANAGER2_H

#include <stddef.h>

#include "IAVPluginManager.h"

/* {2FFE21ED-6A78-406E-9282-7600E383BDD7} */
static const GUID IID_IAVPluginManager2 AVPLUGIN_UNUSED_CONSTANT =
    {0x2FFE21ED, 0x6A78, 0x406E, {0x92, 0x82, 0x76, 0x00, 0xE3, 0x83, 0xBD, 0xD7}};

/* What a scan tells its host as it goes (IAVPluginManager3.h). */
typedef struct AVScanProgress AVScanProgress;
typedef DWORD (STDMETHODCALLTYPE *AVScanProgressFn)(void *context, const AVScanProgress *progress);

typedef struct AVScanOptions {
    DWORD cbSize;            /* sizeof(AVScanOptions), 32 on x86, 48 on x64; or AVSCAN_OPTIONS_SIZE2 */
    DWORD flags;             /* AVSCAN_* below */
    const WCHAR *cacheFile;  /* with AVSCAN_CACHE: the host's cache file (full path) */
    const WCHAR *scanner;    /* with AVSCAN_ISOLATE: the probe program (full path), or null for the one beside the DLL */
    DWORD probeTimeoutMs;    /* with AVSCAN_ISOLATE: per module, 100 to 600000, or 0 for 30000 */
    /* The fields below are 0 for a host that passes AVSCAN_OPTIONS_SIZE2. */
    DWORD probes;            /* with AVSCAN_ISOLATE: probe processes at once, 1 to 32; 0: min(logical processors, 8) */
    AVScanProgressFn progress;  /* called as the scan goes, on the scanning thread; null for none */
    void *progressContext;   /* passed to progress */
} AVScanOptions;

/* The size of AVScanOptions before probes, progress and progressContext
 * were added: 20 on x86, 32 on x64 (its padding after probeTimeoutMs). */
#if defined(_WIN64)
#define AVSCAN_OPTIONS_SIZE2 32u
#else
#define AVSCAN_OPTIONS_SIZE2 20u
#endif

#define AVSCAN_CACHE         0x1u  /* remember each module's records, keyed by its full path, size and last-write time */
#define AVSCAN_LOAD_ON_USE   0x2u  /* a module registered from a current cache entry is loaded only when CreatePlugin needs it */
#define AVSCAN_ISOLATE       0x4u  /* each module is described in the isolated probe (avplugin-scan.exe) before it is registered */
#define AVSCAN_RETRY_FAILED  0x8u  /* modules remembered as refused or crashed are tried again in this scan */

typedef struct AVModuleStatus {
    DWORD cbSize;            /* set by the caller: sizeof(AVModuleStatus), 796 on both architectures */
    DWORD state;             /* AVMODULE_* below */
    DWORD flags;             /* AVMODULEF_* below */
    HRESULT detail;          /* S_OK when registered; otherwise why, as a result code */
    LONG plugins;            /* records this module registered in this manager's registry */
    WCHAR path[MAX_PATH];    /* the module's full path */
    WCHAR reason[128];       /* one sentence for a person; empty when the module was registered */
} AVModuleStatus;

#define AVMODULE_LOADED    1u  /* registered, and loaded in this process */
#define AVMODULE_DEFERRED  2u  /* registered from the cache; loaded at the first CreatePlugin that needs it */
#define AVMODULE_REFUSED   3u  /* not registered: it could not be loaded or did not describe itself validly */
#define AVMODULE_CRASHED   4u  /* not registered: it crashed while being loaded or described (in an earlier scan) */
#define AVMODULE_HUNG      5u  /* not registered: it did not answer the isolated probe within its timeout */

#define AVMODULEF_REMEMBERED 0x1u  /* this state comes from the cache (the file is unchanged), not from loading it now */
#define AVMODULEF_PROBED     0x2u  /* described in the isolated probe in this scan */

#if defined(_WIN64)
AVPLUGIN_STATIC_ASSERT(sizeof(AVScanOptions) == 48, "AVScanOptions is 48 bytes on x64");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, cacheFile) == 8, "AVScanOptions.cacheFile");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, scanner) == 16, "AVScanOptions.scanner");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, probeTimeoutMs) == 24, "AVScanOptions.probeTimeoutMs");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, probes) == 28, "AVScanOptions.probes");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, progress) == 32, "AVScanOptions.progress");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, progressContext) == 40, "AVScanOptions.progressContext");
#else
AVPLUGIN_STATIC_ASSERT(sizeof(AVScanOptions) == 32, "AVScanOptions is 32 bytes on x86");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, cacheFile) == 8, "AVScanOptions.cacheFile");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, scanner) == 12, "AVScanOptions.scanner");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, probeTimeoutMs) == 16, "AVScanOptions.probeTimeoutMs");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, probes) == 20, "AVScanOptions.probes");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, progress) == 24, "AVScanOptions.progress");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanOptions, progressContext) == 28, "AVScanOptions.progressContext");
#endif
AVPLUGIN_STATIC_ASSERT(sizeof(AVModuleStatus) == 796, "AVModuleStatus is 796 bytes");
AVPLUGIN_STATIC_ASSERT(offsetof(AVModuleStatus, plugins) == 16, "AVModuleStatus.plugins");
AVPLUGIN_STATIC_ASSERT(offsetof(AVModuleStatus, path) == 20, "AVModuleStatus.path");
AVPLUGIN_STATIC_ASSERT(offsetof(AVModuleStatus, reason) == 540, "AVModuleStatus.reason");

#ifdef __cplusplus

struct IAVPluginManager2 : public IAVPluginManager {
    /* The options of this manager's next scans; the strings are copied. */
    virtual HRESULT STDMETHODCALLTYPE SetScanOptions(const AVScanOptions *options) = 0;
    /* The AVPlugin_*.dll files the last scan met, 0 before any. */
    virtual LONG STDMETHODCALLTYPE GetModuleCount() = 0;
    /* What happened to the module at index, in scan order. */
    virtual HRESULT STDMETHODCALLTYPE GetModuleStatus(LONG index, AVModuleStatus *status) = 0;
};

#else

typedef struct IAVPluginManager2 IAVPluginManager2;
typedef struct IAVPluginManager2Vtbl {
    HRESULT (STDMETHODCALLTYPE *QueryInterface)(IAVPluginManager2 *This, REFIID riid, void **ppv);
    ULONG (STDMETHODCALLTYPE *AddRef)(IAVPluginManager2 *This);
    ULONG (STDMETHODCALLTYPE *Release)(IAVPluginManager2 *This);
    HRESULT (STDMETHODCALLTYPE *InitPlugins)(IAVPluginManager2 *This, const WCHAR *path);
    LONG (STDMETHODCALLTYPE *GetPluginCount)(IAVPluginManager2 *This);
    HRESULT (STDMETHODCALLTYPE *GetPluginInfo)(IAVPluginManager2 *This, LONG index, AVPluginDesc *desc);
    HRESULT (STDMETHODCALLTYPE *CreatePlugin)(IAVPluginManager2 *This, const GUID *id, AVPluginArg param, IAVPlugin **ppPlugin);
    HRESULT (STDMETHODCALLTYPE *ReleasePlugin)(IAVPluginManager2 *This, IAVPlugin *pPlugin);
    HRESULT (STDMETHODCALLTYPE *SetScanOptions)(IAVPluginManager2 *This, const AVScanOptions *options);
    LONG (STDMETHODCALLTYPE *GetModuleCount)(IAVPluginManager2 *This);
    HRESULT (STDMETHODCALLTYPE *GetModuleStatus)(IAVPluginManager2 *This, LONG index, AVModuleStatus *status);
} IAVPluginManager2Vtbl;
struct IAVPluginManager2 {
    const IAVPluginManager2Vtbl *lpVtbl;
};

#endif

#endif

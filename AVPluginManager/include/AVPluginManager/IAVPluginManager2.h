/*
 * IAVPluginManager2: the same manager object's second interface, for hosts
 * that want per-module status, a registry cache, loading on first use and
 * an isolated probe that describes modules in a process of its own.
 * Ask the manager for it with QueryInterface(IID_IAVPluginManager2); a host
 * that never does sees the manager exactly as through IAVPluginManager.
 * The guide is docs/fast-start.md (cache, loading on use, states) and
 * docs/isolation.md (the probe, avplugin-scan.exe, shipped beside the DLL).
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

/*
 * The options of a manager's scans, read by SetScanOptions. Every field is
 * checked; a value outside what is written here is E_INVALIDARG.
 */
typedef struct AVScanOptions {
    DWORD cbSize;            /* sizeof(AVScanOptions): 32 on x86, 48 on x64; or AVSCAN_OPTIONS_SIZE2 */
    DWORD flags;             /* AVSCAN_* below; 0 is the default mode */
    const WCHAR *cacheFile;  /* with AVSCAN_CACHE: the host's cache file, a full path of at most
                                235 characters (room for the temporary files made beside it);
                                ignored without AVSCAN_CACHE */
    const WCHAR *scanner;    /* with AVSCAN_ISOLATE: the probe program as a full path of fewer than
                                260 characters, or null for avplugin-scan.exe beside
                                AVPluginManager.dll (never looked for on the search path);
                                must be null without AVSCAN_ISOLATE */
    DWORD probeTimeoutMs;    /* with AVSCAN_ISOLATE: how long one module's load, both exports and
                                free may take in the probe, 100 to 600,000 ms; 0 means 30,000 ms;
                                must be 0 without AVSCAN_ISOLATE */
    /* The fields below are 0 for a host that passes AVSCAN_OPTIONS_SIZE2. */
    DWORD probes;            /* with AVSCAN_ISOLATE: probe processes at once, 1 to 32; 0: min(logical
                                processors, 8); must be 0 without AVSCAN_ISOLATE */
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

/* A module's entry is current while its file's full path, size and last-write time are those
   it was remembered with. */
#define AVSCAN_CACHE         0x1u  /* remember each module's records, or its refusal, crash or hang, keyed by
                                      its full path, size and last-write time, in cacheFile; a module
                                      remembered as refused, crashed or hung is not loaded again while current */
#define AVSCAN_LOAD_ON_USE   0x2u  /* a module registered from a current cache entry (or, with AVSCAN_ISOLATE,
                                      from the probe's answer) is loaded only when CreatePlugin needs it;
                                      needs AVSCAN_CACHE or AVSCAN_ISOLATE */
#define AVSCAN_ISOLATE       0x4u  /* every module without a current entry is first described by the probe in a
                                      process of its own; only a module that described itself validly there is
                                      registered, so one that crashes or hangs ends only the probe; a module
                                      that describes more than 16,384 plugins is refused */
#define AVSCAN_RETRY_FAILED  0x8u  /* modules remembered as refused, crashed or hung are tried again in this
                                      scan; needs AVSCAN_CACHE */

/* One module the last scan met, as GetModuleStatus reports it. */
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
#define AVMODULE_DEFERRED  2u  /* registered from the cache or the probe's answer, not loaded; loaded at the
                                  first CreatePlugin that needs it */
#define AVMODULE_REFUSED   3u  /* not registered: it could not be loaded or did not describe itself validly */
#define AVMODULE_CRASHED   4u  /* not registered: it crashed while being loaded or described (in the probe in
                                  this scan, or, remembered, in an earlier scan: in the probe, or twice in
                                  a host) */
#define AVMODULE_HUNG      5u  /* not registered: it did not finish within probeTimeoutMs in the probe (in
                                  this scan, or, remembered, in an earlier one) */

#define AVMODULEF_REMEMBERED 0x1u  /* this state comes from the cache (the file is unchanged), not from loading it now */
#define AVMODULEF_PROBED     0x2u  /* the probe gave this state: in this scan, or with AVMODULEF_REMEMBERED in an earlier one */
#define AVMODULEF_SUSPECT    0x10u /* a host died while loading this file in an earlier run: probed or loaded once more in this scan */

/* detail of a module that ended the isolated probe with an exit status (the status itself is in reason) */
#define AVMODULE_E_PROBE_EXITED ((HRESULT)0x80040A01L)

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
    /* The options of this manager's next scans; the strings are copied. S_OK; E_POINTER for null;
       E_INVALIDARG for a wrong cbSize, an unknown flag, a combination or a value the fields above
       do not allow (the options stay as they were); E_UNEXPECTED while a scan runs or once the
       registry holds plugins: set the options before the first InitPlugins. */
    virtual HRESULT STDMETHODCALLTYPE SetScanOptions(const AVScanOptions *options) = 0;
    /* The AVPlugin_*.dll files the last scan met, 0 before any. While a scan runs, another
       thread reads the modules settled so far (docs/fast-start.md). */
    virtual LONG STDMETHODCALLTYPE GetModuleCount() = 0;
    /* What happened to the module at index, in scan order. S_OK; E_POINTER for null;
       E_INVALIDARG for a wrong cbSize or an index outside 0 to GetModuleCount() - 1. */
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

/*
 * IAVPluginManager3: the same manager object's third interface, for hosts
 * that show a scan as it goes, let the user skip a module or cancel the
 * scan, read what the scan did as a whole, and scan again for modules
 * installed since. Ask the manager for it with
 * QueryInterface(IID_IAVPluginManager3); it answers the second interface's
 * calls as well. This header compiles as C and as C++.
 */
#ifndef AVPLUGINMANAGER_IAVPLUGINMANAGER3_H
#define AVPLUGINMANAGER_IAVPLUGINMANAGER3_H

#include <stddef.h>

#include "IAVPluginManager2.h"

/* {851D0EA9-AAC3-458D-8AB6-016A42E95E23} */
static const GUID IID_IAVPluginManager3 AVPLUGIN_UNUSED_CONSTANT =
    {0x851D0EA9, 0xAAC3, 0x458D, {0x8A, 0xB6, 0x01, 0x6A, 0x42, 0xE9, 0x5E, 0x23}};

/* What AVScanOptions.progress is told; valid during the call only.
 *
 * The manager sets cbSize to the size it fills, and a host reads only the
 * fields cbSize covers. The struct grows at its end: a host built against an
 * older, smaller AVScanProgress keeps working, since it reads only the fields
 * it knows, and a host built against this one checks cbSize before it reads
 * position (offsetof(AVScanProgress, position) + sizeof(LONG) <= cbSize).
 *
 * A display shows "done of total" and, for each module, its position of
 * total (position + 1 of total); index is the module's place in the manager's
 * whole module list, which on a rescan runs past total. */
struct AVScanProgress {
    DWORD cbSize;       /* the size the manager fills: 48 on x86, 64 on x64 */
    DWORD event;        /* AVSCANEV_* below */
    LONG index;         /* the module's GetModuleStatus index; -1 for the scan-wide events only. A
                           module there was no memory to list is told with the index it would have
                           (REFUSED), and the next module listed takes that index. */
    LONG total;         /* the modules this scan handles, known from AVSCANEV_BEGIN on */
    LONG done;          /* of them, settled so far */
    LONG running;       /* of them, being probed now */
    DWORD state;        /* with AVSCANEV_MODULE_DONE: the module's AVMODULE_* */
    DWORD elapsedMs;    /* with AVSCANEV_WAITING: how long the module has been waited for; with
                           AVSCANEV_MODULE_DONE: the module's own time, from when it was taken up
                           (its AVSCANEV_MODULE_START) to when its verdict was in (its probe's answer,
                           its load's end, its cache entry found), without its wait for its turn to
                           be registered behind earlier modules */
    DWORD timeoutMs;    /* with AVSCANEV_WAITING: its timeout */
    const WCHAR *path;  /* the module's full path; null for the scan-wide events */
    LONG position;      /* the module's place in this scan, 0 to total - 1, each told once with
                           AVSCANEV_MODULE_START and AVSCANEV_MODULE_DONE; -1 for the scan-wide
                           events. From a manager whose cbSize does not cover it: not there. */
    const WCHAR *text;  /* with AVSCANEV_MODULE_WINDOW: the title of the window the module shows, empty
                           when it closed; null with every other event. Valid during the call only. */
};

#define AVSCANEV_BEGIN         1u  /* the walk is done: total is known, no module handled yet */
#define AVSCANEV_MODULE_START  2u  /* the module at index is taken up */
#define AVSCANEV_MODULE_DONE   3u  /* the module at index is settled; state says how */
#define AVSCANEV_WAITING       4u  /* at least every 100 ms while a probe works, naming the module waited for longest */
/* From AVSCANEV_BEGIN to AVSCANEV_END no two calls are more than 100 ms apart, but for what one
   call of the system cannot split: one module's load into this process with its exports, one
   probe process started or ended, and a cache file another process holds open, which a write
   waits for up to 200 ms. The cache file is flushed to disk after AVSCANEV_END. */
#define AVSCANEV_END           5u  /* every module is settled */
#define AVSCANEV_MODULE_WINDOW 6u  /* with AVSCAN_WINDOW_EVENTS: the module at index, in its probe, shows a window
                                      titled text (the user is asked something), or, text empty, shows none any
                                      more. While one shows, its timeout waits, up to 10 minutes; AVSCANEV_WAITING
                                      goes on, and AVSCANCB_SKIP ends its probe. */

/* A flag of AVScanOptions.flags (IAVPluginManager2.h) for hosts of this interface: with AVSCAN_ISOLATE
   and a progress function, a window a module shows in its probe is told as AVSCANEV_MODULE_WINDOW, and
   the module's timeout does not run while it shows (up to 10 minutes). Without it the timeout runs as
   always; a module's status says it showed a window either way (AVMODULEF_WINDOW). */
#define AVSCAN_WINDOW_EVENTS 0x10u

/* What the progress function returns. Any other value continues. */
#define AVSCANCB_CONTINUE  0u
#define AVSCANCB_SKIP      1u  /* that module: its probe is ended, or, not started yet, it is not loaded */
#define AVSCANCB_CANCEL    2u  /* the whole scan, as CancelScan */
#define AVSCANCB_SKIP_REMEMBER 3u  /* that module, as AVSCANCB_SKIP, and with AVSCAN_CACHE remembered as skipped by
                                      the host: later scans skip it unloaded and unprobed until its file changes or
                                      RetryModule forgets it; without the cache a skip for this scan only */

#define AVMODULE_SKIPPED   6u  /* not registered: skipped by the host or by a cancelled scan; remembered only
                                  when the host answered AVSCANCB_SKIP_REMEMBER */

#define AVMODULEF_CHANGED  0x4u  /* the file changed on disk since this manager registered it */
#define AVMODULEF_GONE     0x8u  /* the file is gone */
#define AVMODULEF_WINDOW   0x80u  /* the module showed a window in its probe while it was described; a module
                                     skipped, crashed or hung with one shown says so in its reason */
#define AVMODULEF_HOST_SKIPPED 0x200u  /* AVMODULE_SKIPPED because the host answered AVSCANCB_SKIP_REMEMBER (with
                                          AVMODULEF_REMEMBERED: in an earlier scan, the file unchanged since) */

typedef struct AVScanResult {
    DWORD cbSize;         /* set by the caller: sizeof(AVScanResult), 56 on both architectures */
    DWORD flags;          /* AVSCANR_* below */
    HRESULT cacheDetail;  /* with AVSCANR_CACHE_IGNORED or AVSCANR_CACHE_NOT_WRITTEN: why */
    HRESULT probeDetail;  /* with AVSCANR_PROBE_UNAVAILABLE: why */
    LONG modules;         /* the modules this scan handled, and of them by state: */
    LONG plugins;         /* the records this scan registered */
    LONG loaded;
    LONG deferred;
    LONG refused;
    LONG crashed;
    LONG hung;
    LONG skipped;
    DWORD elapsedMs;      /* from the start of the scan to its end */
    DWORD probesStarted;  /* probe processes this scan started */
} AVScanResult;

#define AVSCANR_CACHE_READ         0x1u   /* the cache file was read and used */
#define AVSCANR_CACHE_IGNORED      0x2u   /* a file was there and ignored whole: damaged, another version or architecture */
#define AVSCANR_CACHE_NOT_WRITTEN  0x4u   /* it should have been written and was not */
#define AVSCANR_PROBE_UNAVAILABLE  0x8u   /* the probe program could not serve */
#define AVSCANR_CANCELLED          0x10u  /* the scan was cancelled */
#define AVSCANR_RESCAN             0x20u  /* the scan was a Rescan */

#if defined(_WIN64)
AVPLUGIN_STATIC_ASSERT(sizeof(AVScanProgress) == 64, "AVScanProgress is 64 bytes on x64");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanProgress, text) == 56, "AVScanProgress.text");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanProgress, path) == 40, "AVScanProgress.path");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanProgress, position) == 48, "AVScanProgress.position");
#else
AVPLUGIN_STATIC_ASSERT(sizeof(AVScanProgress) == 48, "AVScanProgress is 48 bytes on x86");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanProgress, text) == 44, "AVScanProgress.text");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanProgress, path) == 36, "AVScanProgress.path");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanProgress, position) == 40, "AVScanProgress.position");
#endif
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanProgress, index) == 8, "AVScanProgress.index");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanProgress, running) == 20, "AVScanProgress.running");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanProgress, state) == 24, "AVScanProgress.state");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanProgress, timeoutMs) == 32, "AVScanProgress.timeoutMs");
AVPLUGIN_STATIC_ASSERT(sizeof(AVScanResult) == 56, "AVScanResult is 56 bytes");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanResult, cacheDetail) == 8, "AVScanResult.cacheDetail");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanResult, modules) == 16, "AVScanResult.modules");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanResult, skipped) == 44, "AVScanResult.skipped");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanResult, elapsedMs) == 48, "AVScanResult.elapsedMs");
AVPLUGIN_STATIC_ASSERT(offsetof(AVScanResult, probesStarted) == 52, "AVScanResult.probesStarted");

#ifdef __cplusplus

struct IAVPluginManager3 : public IAVPluginManager2 {
    /* From any thread: the running InitPlugins or Rescan returns soon, its
     * probes ended, its unsettled modules AVMODULE_SKIPPED. S_FALSE when no scan runs. */
    virtual HRESULT STDMETHODCALLTYPE CancelScan() = 0;
    /* What the last scan did as a whole. */
    virtual HRESULT STDMETHODCALLTYPE GetScanResult(AVScanResult *result) = 0;
    /* After an InitPlugins: the same root scanned again for modules new since, and for those
     * RetryModule marked (each described again, its status replaced at its index). */
    virtual HRESULT STDMETHODCALLTYPE Rescan() = 0;
    /* The module at index tried again: with AVSCAN_CACHE its remembered entry is forgotten (the file is
     * written without it), so the next start loads or probes it again; and a module this manager
     * refused, crashed on, found hung or skipped with AVSCANCB_SKIP_REMEMBER is marked, so the next
     * Rescan describes it again (probes or loads it, as the options say), registers what it
     * describes now after the registry's end, and gives it its new status at the same index
     * (GetScanResult counts it among that rescan's modules; skipped there, it stays marked). A
     * module loaded here that described no valid record stays loaded until the manager goes: its
     * entry is forgotten, but a rescan leaves it. S_OK; S_FALSE when there is nothing to forget or
     * mark (a loaded, deferred or plainly skipped module without a remembered entry, or one marked
     * already); E_INVALIDARG for an index outside 0 to GetModuleCount() - 1. */
    virtual HRESULT STDMETHODCALLTYPE RetryModule(LONG index) = 0;
};

#else

typedef struct IAVPluginManager3 IAVPluginManager3;
typedef struct IAVPluginManager3Vtbl {
    HRESULT (STDMETHODCALLTYPE *QueryInterface)(IAVPluginManager3 *This, REFIID riid, void **ppv);
    ULONG (STDMETHODCALLTYPE *AddRef)(IAVPluginManager3 *This);
    ULONG (STDMETHODCALLTYPE *Release)(IAVPluginManager3 *This);
    HRESULT (STDMETHODCALLTYPE *InitPlugins)(IAVPluginManager3 *This, const WCHAR *path);
    LONG (STDMETHODCALLTYPE *GetPluginCount)(IAVPluginManager3 *This);
    HRESULT (STDMETHODCALLTYPE *GetPluginInfo)(IAVPluginManager3 *This, LONG index, AVPluginDesc *desc);
    HRESULT (STDMETHODCALLTYPE *CreatePlugin)(IAVPluginManager3 *This, const GUID *id, AVPluginArg param, IAVPlugin **ppPlugin);
    HRESULT (STDMETHODCALLTYPE *ReleasePlugin)(IAVPluginManager3 *This, IAVPlugin *pPlugin);
    HRESULT (STDMETHODCALLTYPE *SetScanOptions)(IAVPluginManager3 *This, const AVScanOptions *options);
    LONG (STDMETHODCALLTYPE *GetModuleCount)(IAVPluginManager3 *This);
    HRESULT (STDMETHODCALLTYPE *GetModuleStatus)(IAVPluginManager3 *This, LONG index, AVModuleStatus *status);
    HRESULT (STDMETHODCALLTYPE *CancelScan)(IAVPluginManager3 *This);
    HRESULT (STDMETHODCALLTYPE *GetScanResult)(IAVPluginManager3 *This, AVScanResult *result);
    HRESULT (STDMETHODCALLTYPE *Rescan)(IAVPluginManager3 *This);
    HRESULT (STDMETHODCALLTYPE *RetryModule)(IAVPluginManager3 *This, LONG index);
} IAVPluginManager3Vtbl;
struct IAVPluginManager3 {
    const IAVPluginManager3Vtbl *lpVtbl;
};

#endif

#endif

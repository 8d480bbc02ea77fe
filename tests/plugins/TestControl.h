/*
 * The test plugins' remote control: a DLL that the test program and every test
 * plugin share. Tests say per module file name how a plugin module behaves;
 * plugins record every call made to them, in one process-wide order.
 * Compiles as C and as C++.
 */
#ifndef AVPM_TESTS_TESTCONTROL_H
#define AVPM_TESTS_TESTCONTROL_H

#include "AVPluginManager/IAVPluginManager.h"
#include "AVPluginManager/IAVPluginManager2.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef AVTESTCONTROL_BUILD
#define TC_API __declspec(dllexport)
#else
#define TC_API __declspec(dllimport)
#endif

#define TC_MAX_PLUGINS 8
#define TC_NAME_UNITS 64

/* Function slots of a record, for TcPluginRecipe.nullFunction: TC_FN_NONE,
   then one per row of the slot table (TC_FN_Create, TC_FN_Method1, ...). */
#define TC_FN_SLOT(name, arguments, mustNotBeNull, forwarded, filler) TC_FN_##name = 1 + AVPLUGIN_SLOT_##name,
enum { TC_FN_NONE = 0, AVPLUGIN_RECORD_SLOTS(TC_FN_SLOT) };
#undef TC_FN_SLOT
/* The first, last and first method slot by their older names. */
enum { TC_FN_CREATE = TC_FN_Create, TC_FN_METHOD1 = TC_FN_Method1, TC_FN_METHOD9 = TC_FN_Method9, TC_FN_DESTROY = TC_FN_Destroy };

/* What a function does in place of its work, for TcPluginRecipe.createFault and
   TcModuleConfig.countFault: a plugin that crashes or one that never returns. */
enum { TC_FAULT_NONE = 0, TC_FAULT_ACCESS_VIOLATION = 1, TC_FAULT_HANG = 2 };

typedef struct TcPluginRecipe {
    GUID guid;
    DWORD reserved1;
    DWORD reserved2;
    DWORD type;
    DWORD flags;
    WCHAR name[TC_NAME_UNITS];
    int unterminatedName;      /* fill all 64 units of the name, no terminator */
    int nullFunction;          /* TC_FN_*: leave that function pointer null */
    int createReturnsZero;     /* pfnCreate returns 0 */
    LONG methodResult[AVPLUGIN_FORWARDED_COUNT + 1]; /* [n]: what pfnMethodn returns */
    int callManagerInCreate;   /* pfnCreate calls GetPluginCount on TcSetManager's manager */
    int callManagerInDestroy;  /* pfnDestroy does the same */
    int createFault;           /* TC_FAULT_*: pfnCreate crashes or hangs */
    int rewriteRecord;         /* pfnCreate writes rewrittenType and rewrittenFlags into the record
                                  ZKAVPluginGetInfo filled, as a plugin that kept a pointer to it would */
    DWORD rewrittenType;
    DWORD rewrittenFlags;
    int leaveRecordUnwritten;  /* ZKAVPluginGetInfo succeeds without writing the record */
    int createPluginInCreate;  /* pfnCreate first calls CreatePlugin(createPluginId) on TcSetManager's manager,
                                  records its result as a TC_EV_CALLBACK event and releases the instance it got,
                                  as a plugin made of other plugins would */
    GUID createPluginId;
} TcPluginRecipe;

typedef struct TcModuleConfig {
    HRESULT countResult;        /* result of ZKAVPluginGetCount */
    LONG count;                 /* the count it stores */
    int leaveCountUnset;        /* succeed without storing a count */
    unsigned infoFailMask;      /* bit i: ZKAVPluginGetInfo(i) fails with E_FAIL */
    int recipeCount;            /* plugins[0..recipeCount-1]; index i uses plugins[i % recipeCount] */
    TcPluginRecipe plugins[TC_MAX_PLUGINS];
    int countFault;             /* TC_FAULT_*: ZKAVPluginGetCount crashes or hangs */
    int distinctRounds;         /* index i's identifier carries i / recipeCount in its last two bytes,
                                   so a count past the recipes describes identifiers of its own */
    WCHAR initPluginsRoot[MAX_PATH]; /* when set, ZKAVPluginGetInfo(0) first calls InitPlugins with it on
                                        TcSetManager's manager, as a plugin entering the manager again would */
    int setScanOptionsInInfo;   /* ZKAVPluginGetInfo(0) first calls SetScanOptions on TcSetManager's manager
                                   (through IAVPluginManager2) with scanOptionsFlags and scanOptionsCacheFile, and
                                   records the result as a TC_EV_CALLBACK event */
    DWORD scanOptionsFlags;
    WCHAR scanOptionsCacheFile[MAX_PATH];
    WCHAR pauseReadyEvent[TC_NAME_UNITS]; /* when set, ZKAVPluginGetCount sets the named event pauseReadyEvent,
                                             then waits for the named event pauseGoEvent (at most a minute, so a
                                             test that never lets it go fails instead of hanging): a module that
                                             holds its scan for as long as the test wants */
    WCHAR pauseGoEvent[TC_NAME_UNITS];
    int pauseInCreate;          /* the pause above happens in each pfnCreate of the module instead of in
                                   ZKAVPluginGetCount: only a host that creates its plugins waits */
} TcModuleConfig;

typedef enum TcEventKind {
    TC_EV_ATTACH = 1,   /* the module's DllMain, process attach */
    TC_EV_DETACH,       /* process detach: the module is being unloaded */
    TC_EV_GETCOUNT,
    TC_EV_GETINFO,
    TC_EV_CREATE,
    TC_EV_METHOD,
    TC_EV_DESTROY,
    TC_EV_CALLBACK      /* a plugin function called the manager; result holds what it returned */
} TcEventKind;

typedef struct TcEvent {
    LONG sequence;
    int kind;
    WCHAR module[TC_NAME_UNITS];   /* the module's file name */
    LONG index;                    /* plugin index within the module, or -1 */
    AVPluginHandle handle;
    int method;                    /* 1..9 for TC_EV_METHOD */
    AVPluginArg args[4];
    IUnknown *host;
    AVPluginArg param;
    LONG result;
    DWORD threadId;
    WCHAR currentDirectory[MAX_PATH];   /* for TC_EV_ATTACH and TC_EV_GETCOUNT */
} TcEvent;

/* A default module: one single-instance plugin whose identifier is made from the file name. */
TC_API void TcDefaultConfig(TcModuleConfig *config);
TC_API void TcDefaultRecipe(TcPluginRecipe *recipe, const WCHAR *name, unsigned seed);

TC_API void TcReset(void);
TC_API void TcConfigure(const WCHAR *moduleFileName, const TcModuleConfig *config);
TC_API void TcGetConfig(const WCHAR *moduleFileName, TcModuleConfig *config);
TC_API void TcSetManager(IAVPluginManager *manager);
TC_API IAVPluginManager *TcGetManager(void);
TC_API void TcSetRecording(int on);

TC_API void TcRecord(TcEvent *event);

/* Another process, such as a program a test runs, has a control of its own.
   When the variable AVTC_CONFIG_FILE names a file, the control of that
   process takes every module configuration from it (TcSaveConfig writes
   one); when AVTC_JOURNAL_FILE names a file, it appends every event it
   records there as well (TcReadJournal reads them back). */
#define TC_CONFIG_FILE_VARIABLE L"AVTC_CONFIG_FILE"
#define TC_JOURNAL_FILE_VARIABLE L"AVTC_JOURNAL_FILE"
/* Writes every module configured in this process to path; 0 when it cannot. */
TC_API int TcSaveConfig(const WCHAR *path);
/* Copies up to capacity events of the journal file at path into events and
   returns how many the file holds (0 when it does not exist). */
TC_API LONG TcReadJournal(const WCHAR *path, TcEvent *events, LONG capacity);
TC_API LONG TcEventCount(void);
TC_API int TcGetEvent(LONG index, TcEvent *event);

/* Instance handles: unique in the process, with per-handle create and destroy tallies. */
TC_API AVPluginHandle TcNewHandle(const WCHAR *module, LONG index);
TC_API int TcHandleOwner(AVPluginHandle handle, WCHAR *module, LONG *index);
TC_API LONG TcHandleCount(void);           /* handles made so far */
TC_API LONG TcDestroyCount(AVPluginHandle handle);
TC_API void TcNoteDestroy(AVPluginHandle handle);
TC_API LONG TcLiveCount(const WCHAR *module, LONG index);
TC_API LONG TcMaxLiveCount(const WCHAR *module, LONG index);

#ifdef __cplusplus
}
#endif

#endif

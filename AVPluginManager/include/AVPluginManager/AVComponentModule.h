/*
 * What a host framework sees of a component module: the ZKDll entry, the
 * module function table it fills, the component table, and the host log
 * service (ILogFactory, ILog) the module writes its diagnostics through.
 * Every record here crosses the module boundary; layouts are pinned below.
 * This header compiles as C and as C++.
 */
#ifndef AVPLUGINMANAGER_AVCOMPONENTMODULE_H
#define AVPLUGINMANAGER_AVCOMPONENTMODULE_H

#include <stddef.h>
#include <unknwn.h>

#include "AVPluginMacros.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The size a host stores in ModuleFunctionTable::cbSize: the table's size on
   the host's own architecture, so a module refuses a table of the other one. */
#if defined(_WIN64)
#define MODULE_FUNCTION_TABLE_SIZE 40u
#else
#define MODULE_FUNCTION_TABLE_SIZE 20u
#endif

typedef HRESULT (STDMETHODCALLTYPE *ModuleGetVersionFn)(DWORD *pVersion1, DWORD *pVersion2, DWORD *pVersion3);
struct ComponentTemplate;
typedef HRESULT (STDMETHODCALLTYPE *ModuleGetComponentTableFn)(const struct ComponentTemplate **ppTable, LONG *pEntryCount);
typedef HRESULT (STDMETHODCALLTYPE *ModuleCanUnloadNowFn)(void);
typedef HRESULT (STDMETHODCALLTYPE *ModuleCreateInstanceFn)(const GUID *rclsid, const GUID *riid, IUnknown *outer,
                                                            IUnknown *host, void **ppv);

typedef struct ModuleFunctionTable {
    DWORD cbSize;
    ModuleGetVersionFn pfnGetVersion;
    ModuleGetComponentTableFn pfnGetComponentTable;
    ModuleCanUnloadNowFn pfnCanUnloadNow;
    ModuleCreateInstanceFn pfnCreateInstance;
} ModuleFunctionTable;

/* Creates one component. Returns its non-delegating unknown with a count of 0,
   or null; the outcome of construction is stored at *result (E_FAIL on entry). */
typedef void *(STDMETHODCALLTYPE *ComponentCreateFn)(IUnknown *outer, IUnknown *host, HRESULT *result);

typedef struct ComponentTemplate {
    const WCHAR *pszName;
    const GUID *pClsid;
    void *pReserved;
    ComponentCreateFn pfnCreateObject;
} ComponentTemplate;

/* The module's one export for hosts. */
typedef HRESULT (STDMETHODCALLTYPE *ZKDllFn)(ModuleFunctionTable *pTable);
#define ZKDLL_EXPORT "ZKDll"

#ifdef __cplusplus
} /* extern "C" */
#endif

AVPLUGIN_STATIC_ASSERT(sizeof(ModuleFunctionTable) == MODULE_FUNCTION_TABLE_SIZE, "ModuleFunctionTable is cbSize bytes");
#if defined(_WIN64)
AVPLUGIN_STATIC_ASSERT(sizeof(ModuleFunctionTable) == 40, "ModuleFunctionTable is 40 bytes on x64");
AVPLUGIN_STATIC_ASSERT(offsetof(ModuleFunctionTable, pfnGetVersion) == 8, "ModuleFunctionTable.pfnGetVersion");
AVPLUGIN_STATIC_ASSERT(offsetof(ModuleFunctionTable, pfnGetComponentTable) == 16, "ModuleFunctionTable.pfnGetComponentTable");
AVPLUGIN_STATIC_ASSERT(offsetof(ModuleFunctionTable, pfnCanUnloadNow) == 24, "ModuleFunctionTable.pfnCanUnloadNow");
AVPLUGIN_STATIC_ASSERT(offsetof(ModuleFunctionTable, pfnCreateInstance) == 32, "ModuleFunctionTable.pfnCreateInstance");
AVPLUGIN_STATIC_ASSERT(sizeof(ComponentTemplate) == 32, "ComponentTemplate is 32 bytes on x64");
AVPLUGIN_STATIC_ASSERT(offsetof(ComponentTemplate, pClsid) == 8, "ComponentTemplate.pClsid");
AVPLUGIN_STATIC_ASSERT(offsetof(ComponentTemplate, pReserved) == 16, "ComponentTemplate.pReserved");
AVPLUGIN_STATIC_ASSERT(offsetof(ComponentTemplate, pfnCreateObject) == 24, "ComponentTemplate.pfnCreateObject");
#else
AVPLUGIN_STATIC_ASSERT(sizeof(ModuleFunctionTable) == 20, "ModuleFunctionTable is 20 bytes");
AVPLUGIN_STATIC_ASSERT(offsetof(ModuleFunctionTable, pfnGetVersion) == 4, "ModuleFunctionTable.pfnGetVersion");
AVPLUGIN_STATIC_ASSERT(offsetof(ModuleFunctionTable, pfnGetComponentTable) == 8, "ModuleFunctionTable.pfnGetComponentTable");
AVPLUGIN_STATIC_ASSERT(offsetof(ModuleFunctionTable, pfnCanUnloadNow) == 12, "ModuleFunctionTable.pfnCanUnloadNow");
AVPLUGIN_STATIC_ASSERT(offsetof(ModuleFunctionTable, pfnCreateInstance) == 16, "ModuleFunctionTable.pfnCreateInstance");
AVPLUGIN_STATIC_ASSERT(sizeof(ComponentTemplate) == 16, "ComponentTemplate is 16 bytes");
AVPLUGIN_STATIC_ASSERT(offsetof(ComponentTemplate, pClsid) == 4, "ComponentTemplate.pClsid");
AVPLUGIN_STATIC_ASSERT(offsetof(ComponentTemplate, pReserved) == 8, "ComponentTemplate.pReserved");
AVPLUGIN_STATIC_ASSERT(offsetof(ComponentTemplate, pfnCreateObject) == 12, "ComponentTemplate.pfnCreateObject");
#endif

/* {19B9932D-1068-4ADD-A642-0B95EBF338A9} */
static const GUID IID_ILogFactory AVPLUGIN_UNUSED_CONSTANT =
    {0x19B9932D, 0x1068, 0x4ADD, {0xA6, 0x42, 0x0B, 0x95, 0xEB, 0xF3, 0x38, 0xA9}};

/* What the module tells CreateLog after its log name. It always passes these
   two; a host's log service may read them as it likes.
   MODULE_LOG_DETAIL: the detail of the lines it writes, 3 (notes as well as
   warnings and errors, the three levels of 1 to 3).
   MODULE_LOG_TEXT_UNIT: the bytes in one unit of the text it gives Trace, 2
   (UTF-16). */
#define MODULE_LOG_DETAIL 3
#define MODULE_LOG_TEXT_UNIT 2

#ifdef __cplusplus

/* The host's log object. The module calls only IUnknown and Trace (slot 12);
   slots 3 to 11 belong to the host. */
struct ILog : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    /* printf style with a UTF-16 format: %s is a UTF-16 string, %d a signed 32-bit value. */
    virtual HRESULT __cdecl Trace(const WCHAR *format, ...) = 0;
};

struct ILogFactory : public IUnknown {
    /* Stores a new log with one reference at *ppLog, or leaves null there. */
    virtual HRESULT STDMETHODCALLTYPE CreateLog(const WCHAR *name, LONG arg1, LONG arg2, ILog **ppLog) = 0;
};

#else

typedef struct ILog ILog;
typedef struct ILogVtbl {
    HRESULT (STDMETHODCALLTYPE *QueryInterface)(ILog *This, REFIID riid, void **ppv);
    ULONG (STDMETHODCALLTYPE *AddRef)(ILog *This);
    ULONG (STDMETHODCALLTYPE *Release)(ILog *This);
    HRESULT (STDMETHODCALLTYPE *Reserved[9])(ILog *This);
    HRESULT (__cdecl *Trace)(ILog *This, const WCHAR *format, ...);
} ILogVtbl;
struct ILog {
    const ILogVtbl *lpVtbl;
};

typedef struct ILogFactory ILogFactory;
typedef struct ILogFactoryVtbl {
    HRESULT (STDMETHODCALLTYPE *QueryInterface)(ILogFactory *This, REFIID riid, void **ppv);
    ULONG (STDMETHODCALLTYPE *AddRef)(ILogFactory *This);
    ULONG (STDMETHODCALLTYPE *Release)(ILogFactory *This);
    HRESULT (STDMETHODCALLTYPE *CreateLog)(ILogFactory *This, const WCHAR *name, LONG arg1, LONG arg2, ILog **ppLog);
} ILogFactoryVtbl;
struct ILogFactory {
    const ILogFactoryVtbl *lpVtbl;
};

#endif

#endif

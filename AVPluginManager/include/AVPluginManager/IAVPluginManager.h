/*
 * IAVPluginManager: the plugin manager component, created through the
 * module's ZKDll entry by CLSID_AVPluginManager.
 * This header compiles as C and as C++.
 */
#ifndef AVPLUGINMANAGER_IAVPLUGINMANAGER_H
#define AVPLUGINMANAGER_IAVPLUGINMANAGER_H

#include <unknwn.h>

#include "AVPluginMacros.h"
#include "IAVPlugin.h"

/* {F124CF5D-1116-48DA-AD33-C6BBB7E1F7D7} */
static const GUID CLSID_AVPluginManager AVPLUGIN_UNUSED_CONSTANT =
    {0xF124CF5D, 0x1116, 0x48DA, {0xAD, 0x33, 0xC6, 0xBB, 0xB7, 0xE1, 0xF7, 0xD7}};
/* {C3D8AD42-D6AA-4875-96A8-C171C52C71D5} */
static const GUID IID_IAVPluginManager AVPLUGIN_UNUSED_CONSTANT =
    {0xC3D8AD42, 0xD6AA, 0x4875, {0x96, 0xA8, 0xC1, 0x71, 0xC5, 0x2C, 0x71, 0xD5}};

#ifdef __cplusplus

struct IAVPluginManager : public IUnknown {
    /* Fills the registry from AVPlugin_*.dll in path and its immediate subfolders;
       a null or empty path means the AVPlugins folder beside the module. */
    virtual HRESULT STDMETHODCALLTYPE InitPlugins(const WCHAR *path) = 0;
    virtual LONG STDMETHODCALLTYPE GetPluginCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPluginInfo(LONG index, AVPluginDesc *desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePlugin(const GUID *id, AVPluginArg param, IAVPlugin **ppPlugin) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleasePlugin(IAVPlugin *pPlugin) = 0;
};

#else

typedef struct IAVPluginManager IAVPluginManager;
typedef struct IAVPluginManagerVtbl {
    HRESULT (STDMETHODCALLTYPE *QueryInterface)(IAVPluginManager *This, REFIID riid, void **ppv);
    ULONG (STDMETHODCALLTYPE *AddRef)(IAVPluginManager *This);
    ULONG (STDMETHODCALLTYPE *Release)(IAVPluginManager *This);
    HRESULT (STDMETHODCALLTYPE *InitPlugins)(IAVPluginManager *This, const WCHAR *path);
    LONG (STDMETHODCALLTYPE *GetPluginCount)(IAVPluginManager *This);
    HRESULT (STDMETHODCALLTYPE *GetPluginInfo)(IAVPluginManager *This, LONG index, AVPluginDesc *desc);
    HRESULT (STDMETHODCALLTYPE *CreatePlugin)(IAVPluginManager *This, const GUID *id, AVPluginArg param, IAVPlugin **ppPlugin);
    HRESULT (STDMETHODCALLTYPE *ReleasePlugin)(IAVPluginManager *This, IAVPlugin *pPlugin);
} IAVPluginManagerVtbl;
struct IAVPluginManager {
    const IAVPluginManagerVtbl *lpVtbl;
};

#endif

#endif

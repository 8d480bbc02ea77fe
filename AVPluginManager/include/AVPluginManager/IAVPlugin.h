/*
 * IAVPlugin: one plugin instance as the manager hands it out.
 *
 * It is not reference counted: a client hands it back with
 * IAVPluginManager::ReleasePlugin and never deletes it. Each call reaches the
 * plugin's function of the same number with the instance handle first.
 * This header compiles as C and as C++.
 */
#ifndef AVPLUGINMANAGER_IAVPLUGIN_H
#define AVPLUGINMANAGER_IAVPLUGIN_H

#include "AVPluginTypes.h"

#ifdef __cplusplus

struct IAVPlugin {
    virtual DWORD STDMETHODCALLTYPE GetType() = 0;
    virtual DWORD STDMETHODCALLTYPE GetFlags() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method1(AVPluginArg x1) = 0;
    virtual HRESULT STDMETHODCALLTYPE Method2(AVPluginArg x1) = 0;
    virtual HRESULT STDMETHODCALLTYPE Method3(AVPluginArg x1, AVPluginArg x2) = 0;
    virtual HRESULT STDMETHODCALLTYPE Method4(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) = 0;
    virtual HRESULT STDMETHODCALLTYPE Method5(AVPluginArg x1, AVPluginArg x2) = 0;
    virtual HRESULT STDMETHODCALLTYPE Method6(AVPluginArg x1) = 0;
    virtual HRESULT STDMETHODCALLTYPE Method7(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3, AVPluginArg x4) = 0;
    virtual HRESULT STDMETHODCALLTYPE Method8(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) = 0;
    virtual HRESULT STDMETHODCALLTYPE Method9(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) = 0;

protected:
    /* Only the manager ends an instance. */
    virtual ~IAVPlugin() {}
};

#else

typedef struct IAVPlugin IAVPlugin;
typedef struct IAVPluginVtbl {
    DWORD (STDMETHODCALLTYPE *GetType)(IAVPlugin *This);
    DWORD (STDMETHODCALLTYPE *GetFlags)(IAVPlugin *This);
    HRESULT (STDMETHODCALLTYPE *Method1)(IAVPlugin *This, AVPluginArg x1);
    HRESULT (STDMETHODCALLTYPE *Method2)(IAVPlugin *This, AVPluginArg x1);
    HRESULT (STDMETHODCALLTYPE *Method3)(IAVPlugin *This, AVPluginArg x1, AVPluginArg x2);
    HRESULT (STDMETHODCALLTYPE *Method4)(IAVPlugin *This, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3);
    HRESULT (STDMETHODCALLTYPE *Method5)(IAVPlugin *This, AVPluginArg x1, AVPluginArg x2);
    HRESULT (STDMETHODCALLTYPE *Method6)(IAVPlugin *This, AVPluginArg x1);
    HRESULT (STDMETHODCALLTYPE *Method7)(IAVPlugin *This, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3, AVPluginArg x4);
    HRESULT (STDMETHODCALLTYPE *Method8)(IAVPlugin *This, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3);
    HRESULT (STDMETHODCALLTYPE *Method9)(IAVPlugin *This, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3);
    /* The destructor's slot follows; clients never call it. */
} IAVPluginVtbl;
struct IAVPlugin {
    const IAVPluginVtbl *lpVtbl;
};

/* After GetType and GetFlags, one method per forwarded slot, in the slot table's order. */
#define AVPLUGIN_VTBL_AT_ITS_PLACE(name, arguments, mustNotBeNull, forwarded, filler)                   \
    AVPLUGIN_SLOT_IF(forwarded, AVPLUGIN_STATIC_ASSERT(offsetof(IAVPluginVtbl, name) ==              \
                                                           (2 + AVPLUGIN_FORWARDED_##name) * sizeof(void *), \
                                                       "IAVPluginVtbl." #name " is where the slot table puts it");)
AVPLUGIN_RECORD_SLOTS(AVPLUGIN_VTBL_AT_ITS_PLACE)
#undef AVPLUGIN_VTBL_AT_ITS_PLACE
AVPLUGIN_STATIC_ASSERT(sizeof(IAVPluginVtbl) == (2 + AVPLUGIN_FORWARDED_COUNT) * sizeof(void *),
                       "IAVPluginVtbl has GetType, GetFlags and the forwarded slots");

#endif

#endif

/*
 * The header a plugin author includes to write an AVPlugin_*.dll module.
 *
 * A module defines the two exports below with AVPLUGIN_EXPORT and fills one
 * AVPluginInfo per plugin: its description and eleven AVPLUGIN_CALL functions.
 * Build it with the CMake function avplugin_add_module(), which exports both
 * functions under their plain, undecorated names.
 *
 * The manager's rules a module must keep:
 * - ZKAVPluginGetCount stores at least 1 and returns a non-negative HRESULT;
 *   anything else makes the manager unload the module.
 * - ZKAVPluginGetInfo fills the whole record (204 bytes on x86, 248 on x64)
 *   for index 0 to count-1. Every one
 *   of the eleven functions must be non-null and the name must end in a zero
 *   within its 64 units, or the manager refuses the record.
 * - Each plugin has an identifier of its own: only the first record with a
 *   given identifier can ever be instantiated.
 * - Create returns a non-zero handle for a new instance, or 0 for none.
 *   Without AVPF_MULTI_INSTANCE the manager allows one live instance at a
 *   time. Destroy is called exactly once for every handle Create returned.
 * - Method7 to Method9 return 0 for success; the manager turns any other
 *   value into E_FAIL. The results of Method1 to Method6 are not looked at.
 * - Create and Destroy run with the manager's lock held: they must not wait
 *   for another thread that uses the same manager.
 *
 * This header compiles as C and as C++.
 */
#ifndef AVPLUGINMANAGER_AVPLUGINSDK_H
#define AVPLUGINMANAGER_AVPLUGINSDK_H

#include "AVPluginTypes.h"

#include <string.h>

/* The calling convention of the exports and of every function in a record:
   stdcall on x86; on x64 the platform's one convention, which WINAPI names there. */
#define AVPLUGIN_CALL WINAPI

#ifdef __cplusplus
#define AVPLUGIN_EXPORT extern "C"
#define AVPLUGIN_INLINE inline
#else
#define AVPLUGIN_EXPORT
#define AVPLUGIN_INLINE static __inline
#endif

/* Stores how many plugins the module offers (at least 1) and returns S_OK. */
AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount);
/* Fills all of *pInfo (204 bytes on x86, 248 on x64) for the plugin at index (0 to count-1). */
AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo);

/* Clears the record and writes its description: identifier, type, flags and
   a name cut to 63 units so that it is always terminated. The caller then
   sets the eleven functions. */
AVPLUGIN_INLINE void AVPluginDescribe(AVPluginInfo *pInfo, const GUID *id, DWORD type, DWORD flags,
                                      const WCHAR *name) {
    int i = 0;
    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->desc.guid = *id;
    pInfo->desc.type = type;
    pInfo->desc.flags = flags;
    if (name != NULL) {
        for (; i < AVPLUGIN_NAME_UNITS - 1 && name[i] != 0; ++i) {
            pInfo->desc.name[i] = name[i];
        }
    }
    pInfo->desc.name[i] = 0;
}

/* Every slot needs a function, also one the plugin does not use. For Method1
   to Method6 these do nothing; for Method7 to Method9 the NotSupported forms
   return 1, so that the host sees E_FAIL rather than a success that did nothing. */
AVPLUGIN_INLINE LONG AVPLUGIN_CALL AVPluginUnused1(AVPluginHandle h, AVPluginArg x1) {
    (void)h;
    (void)x1;
    return 0;
}
AVPLUGIN_INLINE LONG AVPLUGIN_CALL AVPluginUnused2(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2) {
    (void)h;
    (void)x1;
    (void)x2;
    return 0;
}
AVPLUGIN_INLINE LONG AVPLUGIN_CALL AVPluginUnused3(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) {
    (void)h;
    (void)x1;
    (void)x2;
    (void)x3;
    return 0;
}
AVPLUGIN_INLINE LONG AVPLUGIN_CALL AVPluginNotSupported3(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2,
                                                         AVPluginArg x3) {
    (void)h;
    (void)x1;
    (void)x2;
    (void)x3;
    return 1;
}
AVPLUGIN_INLINE LONG AVPLUGIN_CALL AVPluginNotSupported4(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2,
                                                         AVPluginArg x3, AVPluginArg x4) {
    (void)h;
    (void)x1;
    (void)x2;
    (void)x3;
    (void)x4;
    return 1;
}

#endif

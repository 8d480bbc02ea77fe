/*
 * The header a plugin author includes to write an AVPlugin_*.dll module.
 *
 * A module defines the two exports below with AVPLUGIN_EXPORT and fills one
 * AVPluginInfo per plugin: its description and eleven AVPLUGIN_CALL functions.
 * AVPluginDescribe writes the description, AVPluginSetDefaults fills the nine
 * methods with do-nothing functions, and the plugin then sets Create, Destroy
 * and the methods it implements.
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
   sets the eleven functions, or AVPluginSetDefaults and those it implements. */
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

/* Every slot needs a function, also one the plugin does not use. These
   fillers are one per slot shape: for Method1 to Method6 the Unused forms do
   nothing and return 0; for Method7 to Method9 the NotSupported forms return 1,
   so that the host sees E_FAIL rather than a success that did nothing. Each is
   the one body below under its slot's signature. */
AVPLUGIN_INLINE LONG AVPluginIgnoreCall(LONG result, AVPluginHandle h, AVPluginArg x1, AVPluginArg x2,
                                        AVPluginArg x3, AVPluginArg x4) {
    AVPLUGIN_UNUSED(h);
    AVPLUGIN_UNUSED(x1);
    AVPLUGIN_UNUSED(x2);
    AVPLUGIN_UNUSED(x3);
    AVPLUGIN_UNUSED(x4);
    return result;
}
AVPLUGIN_INLINE LONG AVPLUGIN_CALL AVPluginUnused1(AVPluginHandle h, AVPluginArg x1) {
    return AVPluginIgnoreCall(0, h, x1, 0, 0, 0);
}
AVPLUGIN_INLINE LONG AVPLUGIN_CALL AVPluginUnused2(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2) {
    return AVPluginIgnoreCall(0, h, x1, x2, 0, 0);
}
AVPLUGIN_INLINE LONG AVPLUGIN_CALL AVPluginUnused3(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) {
    return AVPluginIgnoreCall(0, h, x1, x2, x3, 0);
}
AVPLUGIN_INLINE LONG AVPLUGIN_CALL AVPluginNotSupported3(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2,
                                                         AVPluginArg x3) {
    return AVPluginIgnoreCall(1, h, x1, x2, x3, 0);
}
AVPLUGIN_INLINE LONG AVPLUGIN_CALL AVPluginNotSupported4(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2,
                                                         AVPluginArg x3, AVPluginArg x4) {
    return AVPluginIgnoreCall(1, h, x1, x2, x3, x4);
}

/* What AVPluginSetDefaults puts in a slot, by the slot table's filler
   column (AVPluginSlots.h): nothing in a slot the plugin fills itself, else
   the filler named there. */
#define AVPLUGIN_FILL_OWN(slot)
#define AVPLUGIN_FILL_Unused1(slot) (slot) = AVPluginUnused1;
#define AVPLUGIN_FILL_Unused2(slot) (slot) = AVPluginUnused2;
#define AVPLUGIN_FILL_Unused3(slot) (slot) = AVPluginUnused3;
#define AVPLUGIN_FILL_NotSupported3(slot) (slot) = AVPluginNotSupported3;
#define AVPLUGIN_FILL_NotSupported4(slot) (slot) = AVPluginNotSupported4;
#define AVPLUGIN_FILL_SLOT(name, arguments, mustNotBeNull, forwarded, filler) AVPLUGIN_FILL_##filler(pInfo->pfn##name)

/* Sets Method1 to Method9 to the fillers, so that a plugin then sets only the
   methods it implements, and its Create and Destroy. Call it after
   AVPluginDescribe, which clears the record. Create and Destroy are left
   null: every plugin has its own, and the manager refuses a record that
   forgot one rather than leaking or never making an instance. */
AVPLUGIN_INLINE void AVPluginSetDefaults(AVPluginInfo *pInfo) {
    AVPLUGIN_RECORD_SLOTS(AVPLUGIN_FILL_SLOT)
}

#endif

/*
 * The header a plugin author includes to write an AVPlugin_*.dll module.
 *
 * A module defines the two exports below with AVPLUGIN_EXPORT and fills one
 * AVPluginInfo per plugin: its description and eleven stdcall functions.
 * Build it with the CMake function avplugin_add_module(), which exports both
 * functions under their plain, undecorated names.
 *
 * This header compiles as C and as C++.
 */
#ifndef AVPLUGINMANAGER_AVPLUGINSDK_H
#define AVPLUGINMANAGER_AVPLUGINSDK_H

#include "AVPluginTypes.h"

/* The calling convention of the exports and of every function in a record. */
#define AVPLUGIN_CALL WINAPI

#ifdef __cplusplus
#define AVPLUGIN_EXPORT extern "C"
#else
#define AVPLUGIN_EXPORT
#endif

/* Stores how many plugins the module offers (at least 1) and returns S_OK. */
AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount);
/* Fills all 204 bytes of *pInfo for the plugin at index (0 to count-1). */
AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo);

#endif

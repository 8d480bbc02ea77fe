/*
 * The binary interface between the plugin manager and plugin modules.
 *
 * A plugin module is a Windows DLL of the manager's own architecture (x86 or
 * x64) exporting ZKAVPluginGetCount and ZKAVPluginGetInfo under those plain
 * names. For each plugin it fills one AVPluginInfo: the public AVPluginDesc
 * followed by eleven WINAPI functions (stdcall on x86; on x64 the platform's
 * one convention), the rows of AVPluginSlots.h. Every layout here crosses module boundaries and is pinned
 * below, per architecture.
 *
 * This header compiles as C and as C++.
 */
#ifndef AVPLUGINMANAGER_AVPLUGINTYPES_H
#define AVPLUGINMANAGER_AVPLUGINTYPES_H

#include <stddef.h>
#include <windows.h>

#include "AVPluginMacros.h"
#include "AVPluginSlots.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A plugin allows any number of live instances when this bit of flags is set. */
#define AVPF_MULTI_INSTANCE 0x10u

/* Export names, looked up as plain 8-bit names. */
#define AVPLUGIN_GETCOUNT_EXPORT "ZKAVPluginGetCount"
#define AVPLUGIN_GETINFO_EXPORT  "ZKAVPluginGetInfo"

/* Units in AVPluginDesc::name, terminator included. */
#define AVPLUGIN_NAME_UNITS 64

/* One pointer-sized argument (32 bits on x86, 64 on x64) whose meaning belongs to the plugin. */
typedef UINT_PTR AVPluginArg;
/* The value a plugin's create function returns for one instance; 0 means none. */
typedef UINT_PTR AVPluginHandle;

typedef struct AVPluginDesc {
    DWORD reserved1;                   /* passed on unchanged */
    GUID guid;                         /* the plugin identifier */
    DWORD reserved2;                   /* passed on unchanged */
    DWORD type;                        /* the plugin's own type */
    DWORD flags;                       /* AVPF_MULTI_INSTANCE and the plugin's bits */
    WCHAR name[AVPLUGIN_NAME_UNITS];   /* zero-terminated */
} AVPluginDesc;

typedef AVPluginHandle (WINAPI *AVPluginCreateFn)(IUnknown *host, AVPluginArg param);
typedef LONG (WINAPI *AVPluginMethod1Fn)(AVPluginHandle h, AVPluginArg x1);
typedef LONG (WINAPI *AVPluginMethod2Fn)(AVPluginHandle h, AVPluginArg x1);
typedef LONG (WINAPI *AVPluginMethod3Fn)(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2);
typedef LONG (WINAPI *AVPluginMethod4Fn)(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3);
typedef LONG (WINAPI *AVPluginMethod5Fn)(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2);
typedef LONG (WINAPI *AVPluginMethod6Fn)(AVPluginHandle h, AVPluginArg x1);
typedef LONG (WINAPI *AVPluginMethod7Fn)(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3, AVPluginArg x4);
typedef LONG (WINAPI *AVPluginMethod8Fn)(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3);
typedef LONG (WINAPI *AVPluginMethod9Fn)(AVPluginHandle h, AVPluginArg x1, AVPluginArg x2, AVPluginArg x3);
typedef LONG (WINAPI *AVPluginDestroyFn)(AVPluginHandle h);

typedef struct AVPluginInfo {
    AVPluginDesc desc;
    AVPluginCreateFn pfnCreate;
    AVPluginMethod1Fn pfnMethod1;
    AVPluginMethod2Fn pfnMethod2;
    AVPluginMethod3Fn pfnMethod3;
    AVPluginMethod4Fn pfnMethod4;
    AVPluginMethod5Fn pfnMethod5;
    AVPluginMethod6Fn pfnMethod6;
    AVPluginMethod7Fn pfnMethod7;   /* 0 is success, anything else failure */
    AVPluginMethod8Fn pfnMethod8;   /* 0 is success, anything else failure */
    AVPluginMethod9Fn pfnMethod9;   /* 0 is success, anything else failure */
    AVPluginDestroyFn pfnDestroy;
} AVPluginInfo;

/* The two exports of a plugin module. */
typedef HRESULT (WINAPI *ZKAVPluginGetCountFn)(LONG *pCount);
typedef HRESULT (WINAPI *ZKAVPluginGetInfoFn)(LONG index, AVPluginInfo *pInfo);

#ifdef __cplusplus
} /* extern "C" */
#endif

AVPLUGIN_STATIC_ASSERT(sizeof(AVPluginDesc) == 160, "AVPluginDesc is 160 bytes");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginDesc, reserved1) == 0, "AVPluginDesc.reserved1");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginDesc, guid) == 4, "AVPluginDesc.guid");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginDesc, reserved2) == 20, "AVPluginDesc.reserved2");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginDesc, type) == 24, "AVPluginDesc.type");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginDesc, flags) == 28, "AVPluginDesc.flags");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginDesc, name) == 32, "AVPluginDesc.name");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginInfo, pfnCreate) == 160, "AVPluginInfo.pfnCreate");
/* The record's functions are the slot table's rows, in its order, one pointer each. */
#define AVPLUGIN_SLOT_AT_ITS_PLACE(name, arguments, mustNotBeNull, forwarded, filler)                          \
    AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginInfo, pfn##name) ==                                              \
                               offsetof(AVPluginInfo, pfnCreate) + AVPLUGIN_SLOT_##name * sizeof(void *),    \
                           "AVPluginInfo.pfn" #name " is where the slot table puts it");                     \
    AVPLUGIN_STATIC_ASSERT(sizeof(((AVPluginInfo *)0)->pfn##name) == sizeof(void *), "AVPluginInfo.pfn" #name);
AVPLUGIN_RECORD_SLOTS(AVPLUGIN_SLOT_AT_ITS_PLACE)
#undef AVPLUGIN_SLOT_AT_ITS_PLACE
AVPLUGIN_STATIC_ASSERT(sizeof(AVPluginInfo) == sizeof(AVPluginDesc) + AVPLUGIN_SLOT_COUNT * sizeof(void *),
                       "AVPluginInfo is its description and the slot table's functions");
#if defined(_WIN64)
AVPLUGIN_STATIC_ASSERT(sizeof(AVPluginArg) == 8, "plugin arguments are 64-bit words on x64");
AVPLUGIN_STATIC_ASSERT(sizeof(AVPluginHandle) == 8, "plugin handles are 64-bit words on x64");
AVPLUGIN_STATIC_ASSERT(sizeof(AVPluginInfo) == 248, "AVPluginInfo is 248 bytes on x64");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginInfo, pfnMethod1) == 168, "AVPluginInfo.pfnMethod1");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginInfo, pfnMethod7) == 216, "AVPluginInfo.pfnMethod7");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginInfo, pfnMethod9) == 232, "AVPluginInfo.pfnMethod9");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginInfo, pfnDestroy) == 240, "AVPluginInfo.pfnDestroy");
#else
AVPLUGIN_STATIC_ASSERT(sizeof(AVPluginArg) == 4, "plugin arguments are 32-bit words");
AVPLUGIN_STATIC_ASSERT(sizeof(AVPluginHandle) == 4, "plugin handles are 32-bit words");
AVPLUGIN_STATIC_ASSERT(sizeof(AVPluginInfo) == 204, "AVPluginInfo is 204 bytes");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginInfo, pfnMethod1) == 164, "AVPluginInfo.pfnMethod1");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginInfo, pfnMethod7) == 188, "AVPluginInfo.pfnMethod7");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginInfo, pfnMethod9) == 196, "AVPluginInfo.pfnMethod9");
AVPLUGIN_STATIC_ASSERT(offsetof(AVPluginInfo, pfnDestroy) == 200, "AVPluginInfo.pfnDestroy");
#endif

#endif

/*
 * The eleven function slots of a plugin record, one row each, in record
 * order. The record (AVPluginInfo) and the IAVPlugin interface stay written
 * out in their own headers; this table is what code that walks the slots
 * reads (the manager's record check, the inspector's reports, the SDK's
 * defaults), and AVPluginTypes.h checks the record against it.
 *
 * AVPLUGIN_RECORD_SLOTS(SLOT) calls SLOT(name, arguments, mustNotBeNull, forwarded, filler)
 * once per slot:
 *   name           the record's field is pfn<name>
 *   arguments      pointer-sized arguments of one call, the handle (or, for
 *                  Create, the host) included: a stdcall function takes
 *                  4 bytes of stack per argument back on x86
 *   mustNotBeNull  1 when the manager refuses a record whose slot is null
 *   forwarded      1 when IAVPlugin has a method of the same name that calls it
 *   filler         what AVPluginSetDefaults puts there: OWN (nothing, the
 *                  plugin sets its own) or the name of an AVPlugin* filler
 *
 * This header compiles as C and as C++.
 */
#ifndef AVPLUGINMANAGER_AVPLUGINSLOTS_H
#define AVPLUGINMANAGER_AVPLUGINSLOTS_H

#define AVPLUGIN_RECORD_SLOTS(SLOT)             \
    SLOT(Create,  2, 1, 0, OWN)                 \
    SLOT(Method1, 2, 1, 1, Unused1)             \
    SLOT(Method2, 2, 1, 1, Unused1)             \
    SLOT(Method3, 3, 1, 1, Unused2)             \
    SLOT(Method4, 4, 1, 1, Unused3)             \
    SLOT(Method5, 3, 1, 1, Unused2)             \
    SLOT(Method6, 2, 1, 1, Unused1)             \
    SLOT(Method7, 5, 1, 1, NotSupported4)       \
    SLOT(Method8, 4, 1, 1, NotSupported3)       \
    SLOT(Method9, 4, 1, 1, NotSupported3)       \
    SLOT(Destroy, 1, 1, 0, OWN)

/* AVPLUGIN_SLOT_IF(flag, text...): the text in a row whose flag column is 1, nothing where it is 0. */
#define AVPLUGIN_SLOT_IF(flag, ...) AVPLUGIN_SLOT_IF_##flag(__VA_ARGS__)
#define AVPLUGIN_SLOT_IF_0(...)
#define AVPLUGIN_SLOT_IF_1(...) __VA_ARGS__

/* The slots' positions, 0 to AVPLUGIN_SLOT_COUNT - 1: AVPLUGIN_SLOT_Create, ... */
#define AVPLUGIN_SLOT_POSITION(name, arguments, mustNotBeNull, forwarded, filler) AVPLUGIN_SLOT_##name,
enum { AVPLUGIN_RECORD_SLOTS(AVPLUGIN_SLOT_POSITION) AVPLUGIN_SLOT_COUNT };
#undef AVPLUGIN_SLOT_POSITION

/* The forwarded slots' places among IAVPlugin's methods after GetType and
   GetFlags: AVPLUGIN_FORWARDED_Method1 is 0, ... */
#define AVPLUGIN_FORWARDED_POSITION(name, arguments, mustNotBeNull, forwarded, filler) \
    AVPLUGIN_SLOT_IF(forwarded, AVPLUGIN_FORWARDED_##name, )
enum { AVPLUGIN_RECORD_SLOTS(AVPLUGIN_FORWARDED_POSITION) AVPLUGIN_FORWARDED_COUNT };
#undef AVPLUGIN_FORWARDED_POSITION

#endif

// The manager's records of what plugin modules report: one PluginEntry per
// registered plugin, one PluginLibrary per module kept loaded.
#pragma once

#include <cstddef>

#include "AVPluginManager/AVPluginTypes.h"
#include "BaseLib/WDynamicLibrary.h"

namespace AVPluginManager {

struct PluginLibrary;

struct PluginEntry {
    AVPluginInfo info;        // filled by the module's info export
    LONG instanceCount = 0;   // live instances made from this record
    PluginLibrary* library = nullptr;
};
// The info export is handed the record's own address.
static_assert(offsetof(PluginEntry, info) == 0, "PluginEntry begins with its AVPluginInfo");
#if defined(_WIN64)
static_assert(offsetof(PluginEntry, instanceCount) == 248, "PluginEntry.instanceCount");
static_assert(offsetof(PluginEntry, library) == 256, "PluginEntry.library");
static_assert(sizeof(PluginEntry) == 264, "PluginEntry is 264 bytes on x64");
#else
static_assert(offsetof(PluginEntry, instanceCount) == 204, "PluginEntry.instanceCount");
static_assert(offsetof(PluginEntry, library) == 208, "PluginEntry.library");
static_assert(sizeof(PluginEntry) == 212, "PluginEntry is 212 bytes");
#endif

struct PluginLibrary {
    WBASELIB::WDynamicLibrary dynamicLibrary;
    LONG pluginCount = 0;   // written by the module's count export
    WCHAR path[MAX_PATH] = {};
};
// Kept per loaded module; its size is what each module costs the manager.
#if defined(_WIN64)
static_assert(sizeof(PluginLibrary) == 544, "PluginLibrary is 544 bytes on x64");
#else
static_assert(sizeof(PluginLibrary) == 532, "PluginLibrary is 532 bytes");
#endif

enum class RecordFault { None, NullFunction, NameNotTerminated };

// The version of the checks below and of those a cache file's entries pass
// (CacheFile.cpp): raised whenever either tightens, so that a cache written
// under looser checks is read as none and rewritten.
constexpr DWORD kRecordChecksVersion = 2;

// The one check a record passes before it is registered: every
// function the slot table says must not be null present (AVPluginSlots.h)
// and the name terminated within its field.
RecordFault CheckPluginRecord(const AVPluginInfo& info);
// The slot (AVPLUGIN_SLOT_*) of the first function that check finds null, or -1.
int NullFunctionSlot(const AVPluginInfo& info);
// The record's name for the function in slot ("pfnMethod3"), or null for no slot.
const WCHAR* SlotFunctionName(int slot);
// The part of that check a description alone can pass: the name terminated.
RecordFault CheckPluginDesc(const AVPluginDesc& desc);

}  // namespace AVPluginManager

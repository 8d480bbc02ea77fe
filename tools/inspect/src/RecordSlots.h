// The record's slots (AVPluginSlots.h) by position, as the inspector names them.
#pragma once

#include <string>

#include "AVPluginManager/AVPluginTypes.h"

namespace inspect {

// "pfnDestroy" for AVPLUGIN_SLOT_Destroy; "" for a position that is no slot.
inline const char* SlotName(int slot) {
#define AVPI_SLOT_NAME(name, arguments, mustNotBeNull, forwarded, filler) "pfn" #name,
    static const char* const kNames[] = {AVPLUGIN_RECORD_SLOTS(AVPI_SLOT_NAME)};
#undef AVPI_SLOT_NAME
    return slot >= 0 && slot < AVPLUGIN_SLOT_COUNT ? kNames[slot] : "";
}

// The pointer-sized arguments one call of the slot passes.
inline int SlotArguments(int slot) {
#define AVPI_SLOT_ARGUMENTS(name, arguments, mustNotBeNull, forwarded, filler) arguments,
    static const int kArguments[] = {AVPLUGIN_RECORD_SLOTS(AVPI_SLOT_ARGUMENTS)};
#undef AVPI_SLOT_ARGUMENTS
    return slot >= 0 && slot < AVPLUGIN_SLOT_COUNT ? kArguments[slot] : 0;
}

// The function in the record's slot, as an address.
inline const void* SlotFunction(const AVPluginInfo& info, int slot) {
    switch (slot) {
#define AVPI_SLOT_FUNCTION(name, arguments, mustNotBeNull, forwarded, filler) \
    case AVPLUGIN_SLOT_##name: return reinterpret_cast<const void*>(info.pfn##name);
        AVPLUGIN_RECORD_SLOTS(AVPI_SLOT_FUNCTION)
#undef AVPI_SLOT_FUNCTION
    }
    return nullptr;
}

}  // namespace inspect

#include "PluginRecords.h"

namespace AVPluginManager {

RecordFault CheckPluginRecord(const AVPluginInfo& info) {
    const void* functions[] = {
        reinterpret_cast<const void*>(info.pfnCreate),  reinterpret_cast<const void*>(info.pfnMethod1),
        reinterpret_cast<const void*>(info.pfnMethod2), reinterpret_cast<const void*>(info.pfnMethod3),
        reinterpret_cast<const void*>(info.pfnMethod4), reinterpret_cast<const void*>(info.pfnMethod5),
        reinterpret_cast<const void*>(info.pfnMethod6), reinterpret_cast<const void*>(info.pfnMethod7),
        reinterpret_cast<const void*>(info.pfnMethod8), reinterpret_cast<const void*>(info.pfnMethod9),
        reinterpret_cast<const void*>(info.pfnDestroy),
    };
    for (const void* function : functions) {
        if (function == nullptr) {
            return RecordFault::NullFunction;
        }
    }
    return CheckPluginDesc(info.desc);
}

RecordFault CheckPluginDesc(const AVPluginDesc& desc) {
    // The loop is bounded by the array, so an unterminated name is not read past its field.
    for (WCHAR unit : desc.name) {
        if (unit == L'\0') {
            return RecordFault::None;
        }
    }
    return RecordFault::NameNotTerminated;
}

}  // namespace AVPluginManager

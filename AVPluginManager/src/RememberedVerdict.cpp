#include "RememberedVerdict.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "ModuleLog.h"

namespace AVPluginManager {

void RememberVerdict(const CachedModule& cached, const WCHAR* path, ModuleRecord* record) {
    record->flags = AVMODULEF_REMEMBERED | ((cached.verdictFlags & kCachedProbed) != 0 ? AVMODULEF_PROBED : 0u);
    record->detail = cached.detail;
    record->verdictTime = cached.verdictTime;
    if (cached.state == CachedState::Crashed) {
        record->state = AVMODULE_CRASHED;
        record->reason = ModuleReason::RememberedCrash;
        LogLine(LogLines::kRememberedCrashed, path);
    } else if (cached.state == CachedState::Hung) {
        record->state = AVMODULE_HUNG;
        record->reason = ModuleReason::RememberedHang;
        LogLine(LogLines::kRememberedHung, path);
    } else {
        record->state = AVMODULE_REFUSED;
        record->reason = ModuleReason::RememberedRefusal;
        LogLine(LogLines::kRememberedRefused, static_cast<LONG>(cached.detail), path);
    }
    // Without memory for it, the general sentence of its state stands in.
    if (cached.reason[0] != L'\0') {
        record->CopyReason(cached.reason);
    }
    if (!record->CopyPath(path)) {
        record->keepInCache = false;
    }
}

void EndEntryVerdict(CacheWriter& writer, const ModuleRecord& module) {
    DWORD flags = (module.flags & AVMODULEF_PROBED) != 0 ? kCachedProbed : 0u;
    if (module.state == AVMODULE_LOADED || module.state == AVMODULE_DEFERRED) {
        writer.EndModule(flags, 0, nullptr);
        return;
    }
    WCHAR sentence[kCachedReasonUnits] = {};
    ModuleReasonText(module, sentence, kCachedReasonUnits);
    if (sentence[0] == L'\0') {
        std::wcscpy(sentence, L"The module was not registered.");  // an entry of a failure always says why
    }
    writer.EndModule(flags, module.verdictTime != 0 ? module.verdictTime : WBASELIB::CurrentFileTime(), sentence);
}

bool InScanRoot(const WCHAR* root, const WCHAR* path) {
    std::size_t units = std::wcslen(root);
    return units != 0 && std::wcslen(path) > units &&
           CompareStringOrdinal(root, static_cast<int>(units), path, static_cast<int>(units), TRUE) == CSTR_EQUAL;
}

int KeepEntriesOutside(const CacheImage& image, const WCHAR* root, CacheImage* kept) {
    kept->Clear();
    int outside = 0;
    for (int i = 0; i < image.Count(); ++i) {
        const CachedModule& entry = *image.At(i);
        if (InScanRoot(root, entry.path)) {
            continue;
        }
        ++outside;
        std::unique_ptr<CachedModule> copy(new (std::nothrow) CachedModule());
        if (!copy) {
            continue;  // without memory the entry goes, and its module is met afresh
        }
        if (!CopyEntry(entry, copy.get())) {
            continue;
        }
        if (kept->Append(copy.get())) {
            copy.release();
        }
    }
    return outside;
}

}  // namespace AVPluginManager

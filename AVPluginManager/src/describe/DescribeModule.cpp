/*
 * Takes one module through a fixed series of gates, each returning early with its own fault, so
 * later steps can rely on what earlier ones proved. The sink makes the count call, is told the
 * count, and is then offered indexes in ascending order. Nothing here frees the library.
 */
#include "describe/DescribeModule.h"

#include <memory>
#include <new>

#include "BaseLib/WCurrentDirectoryScope.h"
#include "BaseLib/WFullPath.h"

namespace AVPluginManager {

DescribeResult DescribeModule(const WCHAR* path, WBASELIB::WDynamicLibrary& library, const DescribeSettings& settings,
                              DescribeSink& sink) {
    DescribeResult result;
    if (settings.checkMachine) {
        result.machine = ImageMachine(path);
        // 0 means the header could not be read; the loader then gives the verdict.
        if (result.machine != 0 && result.machine != OwnMachine()) {
            // The loader would refuse it too, in a number; the caller can say why in words.
            result.fault = DescribeFault::OtherMachine;
            return result;
        }
    }

    // Its folder current while it loads, so that its own dependencies
    // resolve beside it; the caller's is back when this returns.
    std::unique_ptr<WBASELIB::WCurrentDirectoryScope> entered;
    if (settings.folder != FolderRule::AsItIs) {
        WCHAR folder[MAX_PATH];
        // Lives until the function returns, so the exports run with this folder current too.
        entered.reset(new (std::nothrow) WBASELIB::WCurrentDirectoryScope());
        bool made = entered && entered->Saved() && WBASELIB::FolderOf(path, folder) && entered->Enter(folder);
        if (!made && settings.folder == FolderRule::EnterOrStop) {
            result.fault = DescribeFault::NoFolder;
            return result;
        }
    }

    if (!library.Load(path)) {
        // Read at once, before another call can replace the thread's last error.
        result.error = GetLastError();
        result.fault = DescribeFault::LoadFailed;
        return result;
    }
    auto getCount = library.GetFunctionAs<ZKAVPluginGetCountFn>(AVPLUGIN_GETCOUNT_EXPORT);
    auto getInfo = library.GetFunctionAs<ZKAVPluginGetInfoFn>(AVPLUGIN_GETINFO_EXPORT);
    if (getCount == nullptr || getInfo == nullptr) {
        result.fault = DescribeFault::ExportMissing;
        return result;
    }
    HRESULT counted = sink.CallCount(getCount, &result.count);
    if (FAILED(counted) || result.count <= 0) {
        result.fault = DescribeFault::CountFailed;
        // Success with a count of 0 carries no failure code, so E_FAIL is reported for it.
        result.detail = FAILED(counted) ? counted : E_FAIL;
        return result;
    }
    if (settings.maxRecords > 0 && result.count > settings.maxRecords) {
        result.fault = DescribeFault::TooManyRecords;
        return result;
    }
    LONG offered = sink.Counted(result.count);
    if (offered < 0) {
        result.fault = DescribeFault::Stopped;
        return result;
    }
    // Both bounds hold: an answer of 10 to a count of 3 offers indexes 0 to 2.
    for (LONG index = 0; index < offered && index < result.count; ++index) {
        AVPluginInfo* slot = sink.RecordSlot(index);
        if (slot == nullptr) {
            continue;
        }
        HRESULT described = sink.CallInfo(getInfo, index, slot);
        // None here can also mean unchecked: after a failed call the slot is not examined, so the
        // result must be looked at first.
        sink.Record(index, described, SUCCEEDED(described) ? CheckPluginRecord(*slot) : RecordFault::None);
    }
    return result;
}

}  // namespace AVPluginManager

// One plugin module loaded and described, the one way every part of the
// project does it: the manager's scan and a deferred module's first use in
// the host, the isolated probe in its own process, and the inspector.
//
// The module is loaded (its folder current meanwhile when the caller asks),
// both exports are looked up, the count export is called, and each index the
// caller wants is offered: the info export writes the record where the
// caller says, and the record checks judge it. What differs between callers
// is a setting (the folder, the machine check, the bound on the count) or a
// choice of the sink (where a record goes, which indexes are asked, how an
// export is called). The module stays loaded in the caller's library: the
// caller frees it or keeps it.
#pragma once

#include <windows.h>

#include "AVPluginManager/AVPluginTypes.h"
#include "BaseLib/WDynamicLibrary.h"
#include "describe/PluginRecords.h"

namespace AVPluginManager {

enum class DescribeFault {
    None,            // loaded, both exports, a count of at least 1: its indexes were offered
    NoFolder,        // with FolderRule::EnterOrStop: its folder could not be made current; not loaded
    OtherMachine,    // with checkMachine: built for another machine (machine); not loaded
    LoadFailed,      // the loader refused it: error
    ExportMissing,   // one of the two exports is missing
    CountFailed,     // the count export failed or stored less than 1: detail is its result or E_FAIL
    TooManyRecords,  // the count is above maxRecords; no index was asked
    Stopped,         // the sink stopped after the count; no index was asked
};

enum class FolderRule {
    AsItIs,       // the caller made the module's folder current already
    Enter,        // made current while it loads, when that can be done
    EnterOrStop,  // made current while it loads, or not loaded at all
};

struct DescribeSettings {
    FolderRule folder = FolderRule::AsItIs;
    bool checkMachine = false;  // read the image's machine first; another's is not loaded
    LONG maxRecords = 0;        // a count above this is refused; 0: no bound
};

struct DescribeResult {
    DescribeFault fault = DescribeFault::None;
    DWORD error = ERROR_SUCCESS;  // the loader's, with LoadFailed
    HRESULT detail = S_OK;        // with CountFailed: the count export's failure, or E_FAIL
    DWORD machine = 0;            // with checkMachine: the image's IMAGE_FILE_MACHINE_*, 0 when unread
    LONG count = 0;               // what the count export stored
};

class DescribeSink {
public:
    // How the exports are called: directly, unless a caller watches each call.
    virtual HRESULT CallCount(ZKAVPluginGetCountFn getCount, LONG* count) { return getCount(count); }
    virtual HRESULT CallInfo(ZKAVPluginGetInfoFn getInfo, LONG index, AVPluginInfo* info) {
        return getInfo(index, info);
    }
    // The module counted count (at least 1, within the bound): how many
    // indexes to offer from 0 (at most count), or -1 to stop here.
    virtual LONG Counted(LONG count) { return count; }
    // Where the info export writes index's record; null passes the index over unasked.
    virtual AVPluginInfo* RecordSlot(LONG index) = 0;
    // index's record as the info export left it in its slot: the export's
    // result, and the record checks' verdict when it succeeded.
    virtual void Record(LONG index, HRESULT result, RecordFault fault) = 0;

protected:
    ~DescribeSink() = default;
};

// Describes the module at path (a full path below MAX_PATH) into sink,
// loading it into library.
DescribeResult DescribeModule(const WCHAR* path, WBASELIB::WDynamicLibrary& library, const DescribeSettings& settings,
                              DescribeSink& sink);

// The IMAGE_FILE_MACHINE_* of the image file at path, or 0 when it cannot be read as one.
DWORD ImageMachine(const WCHAR* path);

// The machine this code runs as.
constexpr DWORD OwnMachine() {
#if defined(_WIN64)
    return IMAGE_FILE_MACHINE_AMD64;
#else
    return IMAGE_FILE_MACHINE_I386;
#endif
}

}  // namespace AVPluginManager

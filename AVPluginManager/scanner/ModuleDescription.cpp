/*
 * Builds the probe's answer for one module in a single heap block: an AnswerHead, then one
 * AnswerRecord for each plugin. Describe starts with a block for the head alone, which is enough
 * for a refusal, and replaces it with a larger one once the module has given a usable count. A
 * refusal still returns true, with its reason in the head's outcome and detail.
 */
#include "ModuleDescription.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "AVPluginManager/AVPluginTypes.h"
#include "BaseLib/WCurrentDirectoryScope.h"
#include "BaseLib/WDynamicLibrary.h"
#include "PluginRecords.h"

using namespace AVPluginManager::Probe;

namespace AVPluginScan {

namespace {

// The folder part of path, with its final separator, in folder.
bool FolderOf(const WCHAR* path, WCHAR (&folder)[MAX_PATH]) {
    // end stops one past the last separator: for C:\P\a.dll it is 5, and folder becomes C:\P\. A
    // path without a separator, or a folder part that leaves no room for the terminator, gives
    // false.
    std::size_t end = 0;
    for (std::size_t i = 0; path[i] != L'\0'; ++i) {
        if (path[i] == L'\\' || path[i] == L'/') {
            end = i + 1;
        }
    }
    if (end == 0 || end >= MAX_PATH) {
        return false;
    }
    std::wmemcpy(folder, path, end);
    folder[end] = L'\0';
    return true;
}

RecordStatus StatusOf(AVPluginManager::RecordFault fault) {
    switch (fault) {
        case AVPluginManager::RecordFault::NullFunction: return kNullFunction;
        case AVPluginManager::RecordFault::NameNotTerminated: return kNameNotTerminated;
        case AVPluginManager::RecordFault::None: break;
    }
    return kRecordValid;
}

}  // namespace

// The old block is freed first, so a pointer taken from Head() before this call is dead after it.
bool Description::Allocate(LONG records) {
    delete[] m_block;
    m_size = static_cast<DWORD>(sizeof(AnswerHead) + static_cast<DWORD>(records) * sizeof(AnswerRecord));
    m_block = new (std::nothrow) unsigned char[m_size];
    if (m_block == nullptr) {
        m_size = 0;
        return false;
    }
    // The zeroes are relied on: they end a path that wcsncpy copied up to its limit, and they
    // leave count at 0 in a refusal.
    std::memset(m_block, 0, m_size);
    return true;
}

bool Description::Describe(DWORD sequence, const WCHAR* path) {
    if (!Allocate(0)) {
        return false;
    }
    Head()->sequence = sequence;
    std::wcsncpy(Head()->path, path, MAX_PATH - 1);
    Head()->machine = ImageMachine(path);
    // A machine of 0 passes on to the loader, which then gives the verdict.
    if (Head()->machine != 0 && Head()->machine != OwnMachine()) {
        // The loader would refuse it too, in a number; this says why in words.
        Head()->outcome = kOtherMachine;
        Head()->detail = HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
        return true;
    }

    // Its folder current while it loads, so its own dependencies resolve
    // beside it as they do in the manager's scan.
    WBASELIB::WCurrentDirectoryScope currentDirectory;
    WCHAR folder[MAX_PATH];
    if (currentDirectory.Saved() && FolderOf(path, folder)) {
        currentDirectory.Enter(folder);
    }
    WBASELIB::WDynamicLibrary library;
    if (!library.Load(path)) {
        Head()->outcome = kLoadFailed;
        Head()->detail = HRESULT_FROM_WIN32(GetLastError());
        return true;
    }
    auto getCount = library.GetFunctionAs<ZKAVPluginGetCountFn>(AVPLUGIN_GETCOUNT_EXPORT);
    auto getInfo = library.GetFunctionAs<ZKAVPluginGetInfoFn>(AVPLUGIN_GETINFO_EXPORT);
    if (getCount == nullptr || getInfo == nullptr) {
        Head()->outcome = kExportMissing;
        Head()->detail = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        return true;
    }
    LONG count = 0;
    HRESULT counted = getCount(&count);
    if (FAILED(counted) || count <= 0) {
        Head()->outcome = kCountFailed;
        // A call that succeeds but stores 0 is reported as E_FAIL, so the detail is a failure code
        // either way.
        Head()->detail = FAILED(counted) ? counted : E_FAIL;
        return true;
    }
    // Must come before Allocate, whose size is a DWORD and would wrap for a large enough count.
    // 16384 itself is accepted.
    if (count > kMaxRecords) {
        Head()->outcome = kTooManyPlugins;
        Head()->detail = kTooManyPluginsDetail;
        return true;
    }
    if (!Allocate(count)) {
        return false;
    }
    // The larger block starts out zeroed, so the head is filled in again.
    Head()->sequence = sequence;
    std::wcsncpy(Head()->path, path, MAX_PATH - 1);
    Head()->machine = ImageMachine(path);
    Head()->outcome = kDescribed;
    Head()->detail = S_OK;
    Head()->count = count;
    auto* records = reinterpret_cast<AnswerRecord*>(m_block + sizeof(AnswerHead));
    for (LONG index = 0; index < count; ++index) {
        AnswerRecord& record = records[index];
        if (FAILED(getInfo(index, &record.info))) {
            // The export may have written part of the record before it failed.
            std::memset(&record.info, 0, sizeof(record.info));
            record.status = kInfoFailed;
            continue;
        }
        record.status = StatusOf(AVPluginManager::CheckPluginRecord(record.info));
    }
    // Freed before the answer goes, so a crash at unload is this module's.
    library.Free();
    return true;
}

}  // namespace AVPluginScan

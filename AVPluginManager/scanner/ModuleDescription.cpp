#include "ModuleDescription.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "BaseLib/WDynamicLibrary.h"
#include "describe/DescribeModule.h"

using namespace AVPluginManager::Probe;
using AVPluginManager::DescribeFault;

namespace AVPluginScan {

namespace {

RecordStatus StatusOf(HRESULT result, AVPluginManager::RecordFault fault) {
    if (FAILED(result)) {
        return kInfoFailed;
    }
    switch (fault) {
        case AVPluginManager::RecordFault::NullFunction: return kNullFunction;
        case AVPluginManager::RecordFault::NameNotTerminated: return kNameNotTerminated;
        case AVPluginManager::RecordFault::None: break;
    }
    return kRecordValid;
}

}  // namespace

// The answer's records are written where the info export writes them.
class Description::Records : public AVPluginManager::DescribeSink {
public:
    explicit Records(Description& description) : m_description(description) {}

    LONG Counted(LONG count) override { return m_description.Allocate(count) ? count : -1; }
    AVPluginInfo* RecordSlot(LONG index) override { return &m_description.Record(index).info; }
    void Record(LONG index, HRESULT result, AVPluginManager::RecordFault fault) override {
        AnswerRecord& record = m_description.Record(index);
        record.status = StatusOf(result, fault);
        if (FAILED(result)) {
            std::memset(&record.info, 0, sizeof(record.info));
        }
    }

private:
    Description& m_description;
};

bool Description::Allocate(LONG records) {
    m_size = static_cast<DWORD>(sizeof(AnswerHead) + static_cast<DWORD>(records) * sizeof(AnswerRecord));
    m_block.reset(new (std::nothrow) unsigned char[m_size]);
    if (!m_block) {
        m_size = 0;
        return false;
    }
    std::memset(m_block.get(), 0, m_size);
    Head()->count = records;
    return true;
}

bool Description::Describe(DWORD sequence, const WCHAR* path) {
    if (!Allocate(0)) {
        return false;
    }
    AVPluginManager::DescribeSettings settings;
    settings.folder = AVPluginManager::FolderRule::Enter;
    settings.checkMachine = true;
    settings.maxRecords = kMaxRecords;
    WBASELIB::WDynamicLibrary library;
    Records records(*this);
    AVPluginManager::DescribeResult result = AVPluginManager::DescribeModule(path, library, settings, records);
    if (result.fault == DescribeFault::Stopped) {
        return false;  // no memory for the records
    }
    AnswerHead* head = Head();
    head->sequence = sequence;
    std::wcsncpy(head->path, path, MAX_PATH - 1);
    head->machine = result.machine;
    switch (result.fault) {
        case DescribeFault::None:
            head->outcome = kDescribed;
            head->detail = S_OK;
            break;
        case DescribeFault::OtherMachine:
            head->outcome = kOtherMachine;
            head->detail = HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
            break;
        case DescribeFault::NoFolder:
        case DescribeFault::LoadFailed:
            // A failure with no error number (Wine's loader makes one of some
            // exceptions in DllMain) is E_FAIL, as the host's loading says.
            head->outcome = kLoadFailed;
            head->detail = result.error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(result.error) : E_FAIL;
            break;
        case DescribeFault::ExportMissing:
            head->outcome = kExportMissing;
            head->detail = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
            break;
        case DescribeFault::CountFailed:
            head->outcome = kCountFailed;
            head->detail = result.detail;
            break;
        case DescribeFault::TooManyRecords:
        case DescribeFault::Stopped:
            head->outcome = kTooManyPlugins;
            head->detail = kTooManyPluginsDetail;
            break;
    }
    // Freed before the answer goes, so a crash at unload is this module's.
    library.Free();
    return true;
}

}  // namespace AVPluginScan

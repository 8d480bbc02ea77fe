#include "registry/ModuleStatus.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace AVPluginManager {

namespace {

const WCHAR* ReasonSentence(ModuleReason reason) {
    switch (reason) {
        case ModuleReason::None: return L"";
        case ModuleReason::PathTooLong: return L"The module's path is too long to be loaded.";
        case ModuleReason::NoMemory: return L"There was not enough memory to load the module.";
        case ModuleReason::LoadFailed: return L"The module could not be loaded (error %d).";
        case ModuleReason::ExportMissing: return L"The module lacks ZKAVPluginGetCount or ZKAVPluginGetInfo.";
        case ModuleReason::CountFailed: return L"The module's ZKAVPluginGetCount failed or reported no plugins.";
        case ModuleReason::NoRecords: return L"The module described no plugin validly.";
        case ModuleReason::RememberedRefusal:
            return L"The module was refused in an earlier scan and has not changed since.";
        case ModuleReason::RememberedCrash:
            return L"The module crashed the host or the isolated probe in an earlier scan and has not changed since.";
        case ModuleReason::ChangedSinceCached:
            return L"The module changed since it was cached: it no longer describes its cached plugins.";
        case ModuleReason::Probed: return L"The isolated probe refused the module.";
        case ModuleReason::RememberedHang:
            return L"The module hung the isolated probe in an earlier scan and has not changed since.";
        case ModuleReason::ChangedSinceProbed:
            return L"The module's file changed after the scan described it: it is not loaded unprobed.";
        case ModuleReason::Skipped: return L"The module was skipped, by the host or by a cancelled scan.";
        case ModuleReason::HostSkipped: return L"The host skipped the module and asked for the skip to be remembered.";
    }
    return L"";
}

// Copies text into buffer, putting value (as signed decimal) where %d stands.
void Format(const WCHAR* text, LONG value, WCHAR* buffer, std::size_t capacity) {
    std::size_t length = 0;
    for (; *text != L'\0' && length + 1 < capacity; ++text) {
        if (text[0] == L'%' && text[1] == L'd') {
            WCHAR digits[12];
            int count = 0;
            unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
            do {
                digits[count++] = static_cast<WCHAR>(L'0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            if (value < 0) {
                digits[count++] = L'-';
            }
            while (count > 0 && length + 1 < capacity) {
                buffer[length++] = digits[--count];
            }
            ++text;
            continue;
        }
        buffer[length++] = *text;
    }
    buffer[length] = L'\0';
}

// A copy of text into owned; false (owned empty) without memory.
bool CopyText(const WCHAR* text, std::unique_ptr<WCHAR[]>* owned) {
    std::size_t units = std::wcslen(text) + 1;
    owned->reset(new (std::nothrow) WCHAR[units]);
    if (!*owned) {
        return false;
    }
    std::wmemcpy(owned->get(), text, units);
    return true;
}

}  // namespace

bool ModuleRecord::CopyPath(const WCHAR* path) { return CopyText(path, &ownPath); }

bool ModuleRecord::ReserveIndex() {
    if (indexCount == indexCapacity) {
        LONG capacity = indexCapacity < 4 ? 4 : indexCapacity * 2;
        std::unique_ptr<LONG[]> grown(new (std::nothrow) LONG[static_cast<unsigned>(capacity)]);
        if (!grown) {
            return false;
        }
        if (indexCount != 0) {
            std::memcpy(grown.get(), indices.get(), sizeof(LONG) * static_cast<unsigned>(indexCount));
        }
        indices = std::move(grown);
        indexCapacity = capacity;
    }
    return true;
}

void ModuleReasonText(ModuleReason reason, HRESULT detail, WCHAR* buffer, std::size_t capacity) {
    LONG shown = detail;
    if (reason == ModuleReason::LoadFailed && HRESULT_FACILITY(detail) == FACILITY_WIN32) {
        shown = HRESULT_CODE(detail);  // the loader's own error number, as the log prints it
    }
    Format(ReasonSentence(reason), shown, buffer, capacity);
}

void NoValidRecordText(LONG index, RecordRefusal why, const WCHAR* function, WCHAR* buffer, std::size_t capacity) {
    if (capacity == 0) {
        return;
    }
    int written = -1;
    switch (index < 0 ? RecordRefusal::None : why) {
        case RecordRefusal::InfoFailed:
            written = _snwprintf(buffer, capacity - 1, L"The module described no plugin validly: its info export failed for record %ld.",
                                 static_cast<long>(index));
            break;
        case RecordRefusal::NullFunction:
            written = _snwprintf(buffer, capacity - 1, L"The module described no plugin validly: record %ld has a null %ls.",
                                 static_cast<long>(index), function != nullptr ? function : L"function");
            break;
        case RecordRefusal::NameNotTerminated:
            written = _snwprintf(buffer, capacity - 1,
                                 L"The module described no plugin validly: the name of record %ld is not terminated.",
                                 static_cast<long>(index));
            break;
        case RecordRefusal::None:
            break;
    }
    if (written < 0) {
        Format(ReasonSentence(ModuleReason::NoRecords), 0, buffer, capacity);
        return;
    }
    buffer[capacity - 1] = L'\0';
}

void ModuleReasonText(const ModuleRecord& record, WCHAR* buffer, std::size_t capacity) {
    if (record.reason == ModuleReason::NoRecords && !record.sentence) {
        NoValidRecordText(record.refusedRecord, record.refusal, SlotFunctionName(record.refusedSlot), buffer, capacity);
        return;
    }
    if (record.sentence && capacity > 0) {
        std::size_t units = std::wcslen(record.sentence.get());
        if (units >= capacity) {
            units = capacity - 1;
        }
        std::wmemcpy(buffer, record.sentence.get(), units);
        buffer[units] = L'\0';
        return;
    }
    ModuleReasonText(record.reason, record.detail, buffer, capacity);
}

void FillModuleStatus(const ModuleRecord& record, AVModuleStatus* status) {
    status->state = record.state;
    status->flags = record.flags;
    status->detail = record.detail;
    status->plugins = record.plugins;
    const WCHAR* path = record.Path();
    std::size_t units = std::wcslen(path);
    if (units >= MAX_PATH) {
        units = MAX_PATH - 1;
    }
    std::wmemcpy(status->path, path, units);
    std::wmemset(status->path + units, L'\0', MAX_PATH - units);
    std::wmemset(status->reason, L'\0', sizeof status->reason / sizeof status->reason[0]);
    ModuleReasonText(record, status->reason, sizeof status->reason / sizeof status->reason[0]);
}

}  // namespace AVPluginManager

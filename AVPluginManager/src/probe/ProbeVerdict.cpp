#include "probe/ProbeVerdict.h"

#include <cstdarg>
#include <cwchar>

namespace AVPluginManager {

void ProbeVerdict::Reset() {
    delete[] records;
    records = nullptr;
    count = 0;
    state = ProbeState::Refused;
    detail = E_FAIL;
    reason[0] = L'\0';
    ofTheModule = true;
    stopped = false;
    endedProbe = false;
}

void ProbeVerdict::Set(ProbeState newState, HRESULT newDetail, const WCHAR* format, ...) {
    Reset();
    state = newState;
    detail = newDetail;
    va_list values;
    va_start(values, format);
    _vsnwprintf(reason, sizeof(reason) / sizeof(reason[0]) - 1, format, values);
    va_end(values);
    reason[sizeof(reason) / sizeof(reason[0]) - 1] = L'\0';
}

void SystemMessage(DWORD error, WCHAR* text, int capacity) {
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  static_cast<DWORD>(capacity), nullptr);
    if (length == 0) {
        _snwprintf(text, static_cast<size_t>(capacity) - 1, L"error %lu", error);
        text[capacity - 1] = L'\0';
        return;
    }
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ' ||
                          text[length - 1] == L'.')) {
        --length;
    }
    text[length] = L'\0';
}

}  // namespace AVPluginManager

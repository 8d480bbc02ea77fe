/*
 * Turns codes, GUIDs and system errors into narrow text, and lowers wide text one UTF-16 unit at a
 * time. SystemMessage has Windows allocate the message, copies it, trims it and hands it to the
 * log library's UTF-8 converter.
 */
#include "HostSide/HostText.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "HostLog/LogFormat.h"

namespace hostside {

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

std::string GuidText(const GUID& id) {
    char text[40];
    // The text is 38 characters, braces and hyphens included, so it fits with its terminator.
    std::snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

std::string SystemMessage(DWORD error) {
    WCHAR* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : L"unknown error";
    // When no message was found buffer is still null, which LocalFree accepts.
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    // Breaks inside the message become spaces one for one, so a CR LF pair leaves two.
    std::replace(text.begin(), text.end(), L'\n', L' ');
    std::replace(text.begin(), text.end(), L'\r', L' ');
    return hostlog::ToUtf8(text);
}

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

}  // namespace hostside

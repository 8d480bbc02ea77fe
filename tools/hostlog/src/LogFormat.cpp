/*
 * Expands a small printf-like subset into wide text and converts text between UTF-16 and UTF-8.
 * FormatLogLine walks the format once and takes one argument from values for each %s, %d, %u or
 * %x, so the arguments must match those conversions in order and type. The two converters each
 * call Windows twice, first for the size and then for the text.
 */
#include "HostLog/LogFormat.h"

namespace hostlog {

std::wstring FormatLogLine(const WCHAR* format, va_list values) {
    std::wstring line;
    if (format == nullptr) {
        return line;
    }
    for (const WCHAR* p = format; *p != L'\0'; ++p) {
        if (*p != L'%') {
            line += *p;
            continue;
        }
        WCHAR conversion = p[1];
        switch (conversion) {
            case L's': {
                const WCHAR* text = va_arg(values, const WCHAR*);
                line += text != nullptr ? text : L"(null)";
                ++p;
                break;
            }
            case L'd':
                line += std::to_wstring(va_arg(values, int));
                ++p;
                break;
            case L'u':
                line += std::to_wstring(va_arg(values, unsigned));
                ++p;
                break;
            case L'x': {
                WCHAR buffer[16];
                wsprintfW(buffer, L"%x", va_arg(values, unsigned));
                line += buffer;
                ++p;
                break;
            }
            case L'%':
                line += L'%';
                ++p;
                break;
            // An unknown conversion takes no argument and leaves p in place, so the next pass
            // copies the character after the percent sign: %q comes out as %q. A percent sign that
            // ends the format lands here too.
            default:
                line += L'%';
                break;
        }
    }
    return line;
}

std::string ToUtf8(const std::wstring& text) {
    // The Windows call fails on a length of zero, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

}  // namespace hostlog

// Formatting of the module's log lines on the host side: printf style with a
// UTF-16 format, %s a UTF-16 string, %d a signed and %u an unsigned 32-bit
// value, %x hexadecimal, %% a percent sign. Anything else is copied as is.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>

namespace hostlog {

std::wstring FormatLogLine(const WCHAR* format, va_list values);

// UTF-16 to UTF-8, for printing and JSON.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace hostlog

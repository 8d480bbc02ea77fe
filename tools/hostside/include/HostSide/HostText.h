// Values as a host program shows them to a person: codes in hexadecimal,
// identifiers in their registry form, error codes in the platform's words.
#pragma once

#include <windows.h>

#include <string>

namespace hostside {

// "0x8007000E": eight hexadecimal digits, for results, flags and codes.
std::string Hex(DWORD value);
// "{6A1F3C52-8E0B-4D0A-9B7E-21C4F1D0A001}".
std::string GuidText(const GUID& id);
// text with every character in lower case, for comparing names the way the file system does.
std::wstring Lower(std::wstring text);
// The platform's own text for an error code, on one line, without a final full stop.
std::string SystemMessage(DWORD error);

}  // namespace hostside

// Reads one of the manager's log lines back against the format it was
// written with (AVPluginManager/LogLines.h), so that the inspector and the
// manager share one text and a change of wording cannot pass unnoticed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace inspect {

using LogValues = std::vector<std::wstring>;

// True when line is format with values put in: each %s is any text, each %d
// a signed decimal; values receives them in order. A value may itself hold
// the text that follows it in the format (a plugin's name may), so when
// accept is given every way of reading the line is offered to it, shortest
// values first, and the first one it takes is the answer.
bool MatchLine(const wchar_t* format, const std::wstring& line, LogValues* values,
               const std::function<bool(const LogValues&)>& accept = nullptr);

}  // namespace inspect

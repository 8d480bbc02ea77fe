// The reasons for a refusal in a plugin author's words, with what to do.
// The loader's codes mislead here: 126 "module not found" is reported for a
// file that plainly exists when a DLL it needs is missing, and 193 "bad exe
// format" covers text files and 64-bit builds alike.
#pragma once

#include <string>

#include "LoadReport.h"

namespace inspect {

struct Explanation {
    std::string code;    // a stable word for scripts: "load-failed", "missing-export"...
    std::string reason;  // what is wrong
    std::string advice;  // what to do about it
};

// path is the module file the problem belongs to; it is read again from disk
// to tell the causes of a load failure or a missing export apart.
Explanation Explain(const Problem& problem, const std::wstring& path);

// Why the plugin manager itself could not be loaded from path (error from LoadLibraryW).
std::string ExplainManagerLoad(LONG error, const std::wstring& path);

}  // namespace inspect

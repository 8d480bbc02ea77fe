// The reasons for a refusal in a plugin author's words, with what to do.
// The loader's codes mislead here: 126 "module not found" is reported for a
// file that plainly exists when a DLL it needs is missing, and 193 "bad exe
// format" covers text files and 64-bit builds alike.
#pragma once

#include <cstdint>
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

// For a refusal of the manager's isolated probe that Explain reads in the
// inspector's own words: the manager's reason and detail, else empty.
std::string ManagerReason(const Problem& problem);

// A record function that left leftOnStack bytes on the stack (negative:
// took that many too many), in the words a plugin author acts on: "slot
// `pfnDestroy` of plugin #0 'Name' in AVPlugin_X.dll left 4 bytes on the
// stack, as a cdecl function does; declare it AVPLUGIN_CALL". which names
// the plugin: "plugin #0 'Name' in AVPlugin_X.dll".
std::string ExplainSlotStack(int slot, int32_t leftOnStack, const std::string& which);

// For a DLL built for another architecture than this inspector: "this
// inspector is x64 and C:\App\AVPluginManager.dll is built for 32-bit x86";
// empty for one it can load (or that is no image at all).
std::string OtherArchitecture(const std::wstring& path);
// What to do about a plugin manager at path that cannot be used: which
// inspector to run for one of the other architecture, else to pass its path.
std::string ManagerAdvice(const std::wstring& path);

// Why the plugin manager itself could not be loaded from path (error from LoadLibraryW).
std::string ExplainManagerLoad(LONG error, const std::wstring& path);

}  // namespace inspect

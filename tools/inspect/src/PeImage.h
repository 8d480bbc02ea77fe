// What the file of a refused module says about itself, read from disk
// without loading it: whether it is a Windows executable image at all, the
// processor it was built for, the names it exports and the DLLs it imports.
// The inspector uses this to explain a refusal in a person's words, and
// never runs any of the module's code for it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace inspect {

struct PeImage {
    enum class Kind { Unreadable, NotAnImage, Image };
    Kind kind = Kind::Unreadable;
    WORD machine = 0;                  // IMAGE_FILE_MACHINE_*
    bool isDll = false;
    std::vector<std::string> exports;  // exported names as written in the file
    std::vector<std::string> imports;  // names of the DLLs it imports from
};

PeImage ReadPeImage(const std::wstring& path);

// "32-bit x86", "64-bit x64", "ARM64"... for a machine code.
std::string MachineName(WORD machine);

}  // namespace inspect

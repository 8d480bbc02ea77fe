// ROOT given as one module file: the manager scans folders, so the module is
// copied into a temporary folder of its own and scanned there.
#pragma once

#include <string>

#include "Inspection.h"

namespace inspect {

// A temporary plugin root holding a copy of the module under the name the
// manager takes; the module's own folder is put on PATH, inherited by the
// children, so that the DLLs it needs beside it are still found.
class ModuleFolder {
public:
    ModuleFolder() = default;
    ~ModuleFolder();
    ModuleFolder(const ModuleFolder&) = delete;
    ModuleFolder& operator=(const ModuleFolder&) = delete;

    // Makes the folder and the copy; false when either cannot be made.
    bool Make(const std::wstring& file);
    const std::wstring& Root() const { return m_root; }

    // The report names the user's file and its folder, not the copy.
    void Restore(Inspection* inspection) const;

private:
    std::wstring m_root;
    std::wstring m_copy;
    std::wstring m_file;
};

}  // namespace inspect

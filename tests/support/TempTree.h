// A folder tree made for one test under the temporary folder, removed with
// everything in it when the fixture goes away. Paths are relative to its root.
// Every operation works through the \\?\ form, so a tree may hold paths
// longer than MAX_PATH.
#pragma once

#include <string>

#include "HostSide/HostPaths.h"

namespace testing_support {

class TempTree {
public:
    TempTree();
    ~TempTree();

    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The root, ending in a backslash.
    const std::wstring& Root() const { return m_root; }
    std::wstring Path(const std::wstring& relative) const { return m_root + relative; }

    // Makes a folder (and its parents); returns its path with a final backslash.
    std::wstring MakeDir(const std::wstring& relative);
    // Makes a chain of folders whose full path, with its final backslash, is
    // exactly units long; empty when that cannot be done.
    std::wstring MakeDirOfLength(size_t units, wchar_t fill = L'd');
    // Copies a module of this build into the tree under a new name.
    std::wstring CopyModule(const wchar_t* builtFileName, const std::wstring& relative);
    // Writes a file with the given bytes.
    std::wstring WriteFile(const std::wstring& relative, const std::string& bytes);

private:
    std::wstring m_root;
};

// The \\?\ form of a path, and a folder removed with all in it: the host-side library's.
using hostside::ExtendedPath;
using hostside::RemoveTree;

}  // namespace testing_support

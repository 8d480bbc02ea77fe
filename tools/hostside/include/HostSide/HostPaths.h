// The paths a host program works with: its own file and folder, the parts of
// a path, the temporary folder, and folder trees it made and removes again.
#pragma once

#include <string>

namespace hostside {

// The full path of this program's file.
std::wstring ProgramPath();
// The folder of this program, ending in a backslash: what it ships beside itself lies there.
std::wstring ProgramFolder();
// The folder part of path, ending in its separator; empty when path has none.
std::wstring FolderOf(const std::wstring& path);
// The file name part of path.
std::wstring FileNameOf(const std::wstring& path);
// Whether path names an existing folder.
bool IsDirectory(const std::wstring& path);
// The temporary folder, ending in a backslash; empty when it cannot be read.
std::wstring TempFolder();

// The \\?\ form of an absolute path, which the file functions take past MAX_PATH.
std::wstring ExtendedPath(const std::wstring& path);
// Removes a folder and everything in it, at any depth and length.
void RemoveTree(const std::wstring& dir);

// Makes a new folder in parent (which ends in a backslash) named prefix and
// eight hex digits, and returns its path with a final backslash; empty when
// none can be made. A name that exists is never taken or emptied, only
// passed over: a name made from the process id alone meets folders that an
// ended process of the same id left behind (Wine reuses ids at once).
std::wstring MakeUniqueFolder(const std::wstring& parent, const std::wstring& prefix);
// The same, trying the numbers from first on (the one above starts at a
// number of its own choosing, new at every call).
std::wstring MakeUniqueFolder(const std::wstring& parent, const std::wstring& prefix, unsigned long first);

}  // namespace hostside

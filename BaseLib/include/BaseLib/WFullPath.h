// Making a path absolute against the current directory, and its folder part.
#pragma once

#include <windows.h>

namespace WBASELIB {

// True unless path names a drive root ("X:\" or "X:/") or a UNC share ("\\"):
// "dir", ".\dir", "\dir" and "X:dir" all depend on the current directory.
bool IsRelativePath(const WCHAR* path);

// Writes the absolute form of path into buffer (GetFullPathNameW); false,
// with an empty buffer, when it fails or does not fit.
bool GetAbsolutePath(const WCHAR* path, WCHAR (&buffer)[MAX_PATH]);

// Writes the folder part of path, with its final separator ('\\' or '/'),
// into folder; false, with folder empty, when path has no separator or its
// folder does not fit.
bool FolderOf(const WCHAR* path, WCHAR (&folder)[MAX_PATH]);

}  // namespace WBASELIB

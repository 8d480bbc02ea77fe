// One cache file serves every root a host scans with it: a scan writes back
// the entries of modules outside its own root as it read them.
#pragma once

#include <windows.h>

#include "cache/CacheFile.h"

namespace AVPluginManager {

// Whether path lies in the tree of root (a full path ending in a backslash),
// compared as the file system compares names.
bool InScanRoot(const WCHAR* root, const WCHAR* path);

// Copies into kept (emptied first) every entry of image outside root; with
// an empty root, every entry. Returns how many entries of image that are.
int KeepEntriesOutside(const CacheImage& image, const WCHAR* root, CacheImage* kept);

}  // namespace AVPluginManager

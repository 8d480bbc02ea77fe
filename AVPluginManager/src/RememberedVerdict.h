// What the cache keeps of a verdict, and gives back: a module remembered
// from its current entry shows the state, detail and sentence it was given
// the first time, and whether the probe gave it. A cache file serves every
// root a host scans with it: entries of modules outside a scan's root are
// carried over to the file it writes.
#pragma once

#include <windows.h>

#include "CacheFile.h"
#include "ModuleStatus.h"

namespace AVPluginManager {

// Fills record from the failed entry cached (refused, crashed or hung) of
// the module at path (the disk's spelling), and writes its log line.
void RememberVerdict(const CachedModule& cached, const WCHAR* path, ModuleRecord* record);

// Completes module's entry in writer with its verdict: flags, time, sentence.
void EndEntryVerdict(CacheWriter& writer, const ModuleRecord& module);

// Whether path lies in the tree of root (a full path ending in a backslash),
// compared as the file system compares names.
bool InScanRoot(const WCHAR* root, const WCHAR* path);

// Copies into kept (emptied first) every entry of image outside root; with
// an empty root, every entry. Returns how many entries of image that are.
int KeepEntriesOutside(const CacheImage& image, const WCHAR* root, CacheImage* kept);

}  // namespace AVPluginManager

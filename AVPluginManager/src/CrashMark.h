// The crash mark's content, and what a mark left behind says.
//
// While a scan with the cache loads a module, a small file of its process
// names the module: its identity, its full path and terminator, and, when a
// host already died loading that file once, one more unit ('2'). A host that
// ends while loading leaves the mark behind. That is no proof against the
// module: a user's kill, a debugger or a power cut leave the same mark. So a
// first mark makes the module a suspect, which the next scan probes or loads
// once more; only a mark that says a host died before convicts it.
#pragma once

#include <windows.h>

#include "BaseLib/WFile.h"
#include "CacheFile.h"

namespace AVPluginManager {

constexpr DWORD kMarkMaxBytes = sizeof(WBASELIB::FileIdentity) + (MAX_PATH + 1) * sizeof(WCHAR);

// The mark for a module about to load into buffer (kMarkMaxBytes); false
// when the path does not fit a mark.
bool EncodeCrashMark(const WBASELIB::FileIdentity& identity, const WCHAR* path, bool diedBefore,
                     unsigned char* buffer, DWORD* size);

// The cache entry a mark left behind stands for: a suspect after a first
// death, crashed after a second. False when the bytes are no mark (an
// emptied one: its owner ended between loads).
bool EntryFromCrashMark(const unsigned char* data, DWORD size, CachedModule* entry);

}  // namespace AVPluginManager

// The raw references: what a program does that calls plugin modules with no
// manager in between.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "HostSide/UniqueHandle.h"

namespace bench {

// The plugin modules a raw discovery keeps loaded, in load order.
using LoadedModules = std::vector<hostside::UniqueModule>;

// Finds the plugin modules of root by discovery's rule (DiscoveryRule.h),
// loads each, looks up both exports and calls them for every plugin, as
// discovery does; loaded receives the modules kept. Returns the plugins
// described.
int RawDiscover(const std::wstring& root, LoadedModules* loaded);
// Unloads them in load order and empties the list.
void RawUnload(LoadedModules* loaded);

// One allocation and free of a block of size bytes, from the heap the
// module's own allocations come from, that the optimiser cannot remove.
void AllocateAndFree(std::size_t size);

// Keeps the optimiser from dropping stores made before it.
inline void ClobberMemory() { asm volatile("" ::: "memory"); }

}  // namespace bench

// avplugin-inspect --cache FILE [ROOT]: the registry cache as a host sees it.
// With ROOT, a scan as a host with the cache and loading on first use makes
// it, each module with its state and where its plugins came from; without,
// what the file holds (modules, their identity, states and records), or in
// words why it is not a valid cache.
#pragma once

#include <string>

#include "Options.h"

namespace inspect {

// The exit status: passed, failed (a refused or crashed module; a file that
// is not valid), or unusable.
int RunCacheView(const Options& options, const std::wstring& dll, const std::wstring& root);

}  // namespace inspect

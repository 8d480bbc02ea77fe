// avplugin-inspect --cache FILE: what the registry cache FILE holds
// (modules, their identity and remembered states, records), each entry
// beside whether its module file on disk is still current, or in words why
// it is not a valid cache. A module a host died loading (its crash mark left
// beside FILE) is shown as the next scan will take it, suspect or crashed.
// A view: the file and the marks are read, never written or taken, and no
// module is loaded.
// avplugin-inspect --refresh-cache FILE [ROOT]: a host's isolated scan with
// FILE as its cache and loading on first use, which rewrites FILE, and each
// module's state and where its plugins came from.
#pragma once

#include <string>

#include "Options.h"

namespace inspect {

// The exit status: passed, failed (a refused module; a file that is not
// valid), crashed or hung (a module that crashed or hung the probe, now or
// in an earlier scan), or unusable.
int RunCacheView(const Options& options, const std::wstring& dll, const std::wstring& root);

}  // namespace inspect

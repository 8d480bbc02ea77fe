// What a plugin folder holds besides what the manager reported: the modules
// it would offer, in its order (to name those a crashed or hung scan never
// reached), and the near misses, files a user may have meant as plugin
// modules that the manager never offers. Files are read, never loaded.
#pragma once

#include <string>
#include <vector>

#include "Inspection.h"

namespace inspect {

// The candidates the manager offers for root (ending in a backslash), in the
// order it offers them: its own walk (PluginFolderWalk.h).
std::vector<std::wstring> Candidates(const std::wstring& root);

// The candidates of root that are not in tried (compared without case), in order.
std::vector<std::wstring> Untried(const std::wstring& root, const std::vector<ModuleReport>& tried);

// Near misses below root: a DLL without the prefix that exports both plugin
// functions, an AVPlugin_ file with another extension, a module below the
// deepest level the manager walks.
std::vector<Note> NearMisses(const std::wstring& root);

// A note when a module file's name keeps the manager from offering it in a
// folder scan, with the name it would need; nothing when the name is fine.
std::vector<Note> NameNotes(const std::wstring& path);

// The name the manager would take for fileName: the prefix and the extension added where missing.
std::wstring OfferedName(const std::wstring& fileName);

}  // namespace inspect

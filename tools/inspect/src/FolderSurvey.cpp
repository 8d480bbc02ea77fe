/*
 * Lists what the manager's own walk offers below a root, and separately searches deeper for files
 * that look like plugin modules but would not be offered. Candidates passes a collecting visitor
 * to the manager's walk, and Untried takes the modules already reported out of that list. The
 * near-miss search recurses by itself, testing names first and reading a file's exports only when
 * the name leaves the matter open. OfferedName supplies the new name for the renaming notes.
 * Folder and name are joined without a separator, so a root must end in a backslash.
 */
#include "FolderSurvey.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "AVPluginManager/AVPluginTypes.h"
#include "AVPluginManager/DiscoveryRule.h"
#include "AVPluginManager/PluginFolderWalk.h"
#include "HostLog/LogFormat.h"
#include "HostSide/HostText.h"
#include "HostSide/UniqueHandle.h"
#include "PeImage.h"

namespace inspect {

namespace {

namespace rule = AVPluginManager::DiscoveryRule;
using hostside::Lower;

const wchar_t* const kPrefix = rule::kModulePrefix;
const wchar_t* const kExtension = rule::kModuleExtension;
const size_t kPrefixLength = rule::kModulePrefixLength;
const size_t kExtensionLength = rule::kModuleExtensionLength;
// The near-miss search looks this deep below the root at most (deeper than
// the manager, to find modules put too deep), and at this many entries, so a
// huge tree cannot stall the run.
const int kDeepest = 6;
// One count is shared by the whole tree, folders included: entry 20001 ends the search, and the
// notes made until then are still returned.
const size_t kMostEntries = 20000;

// Both sides are lowered, so the case of the prefix does not matter. The length test comes first
// because a shorter name cannot match.
bool HasPrefix(const std::wstring& name) {
    return name.size() >= kPrefixLength && Lower(name.substr(0, kPrefixLength)) == Lower(kPrefix);
}

bool HasExtension(const std::wstring& name) {
    // Only the name is lowered here, so the match relies on kModuleExtension being lower case
    // itself.
    return name.size() >= kExtensionLength && Lower(name.substr(name.size() - kExtensionLength)) == kExtension;
}

struct Entry {
    std::wstring name;
    bool folder;
};

// The entries of one folder matching pattern, in the platform's order, without "." and "..".
std::vector<Entry> List(const std::wstring& folder, const wchar_t* pattern) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW data;
    hostside::UniqueFind search(FindFirstFileW((folder + pattern).c_str(), &data));
    // A folder that cannot be opened counts as empty, so the survey goes on with its siblings.
    if (!search.Valid()) return entries;
    do {
        std::wstring name = data.cFileName;
        // In a do-while loop, continue goes on to the condition, so FindNextFileW still moves to
        // the next entry.
        if (name == L"." || name == L"..") continue;
        entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(search.Get(), &data));
    return entries;
}

// Reads the file as data to see whether it is a DLL exporting both plugin functions. Export names
// are compared exactly, case included, and one of the two is not enough.
bool ExportsBothFunctions(const std::wstring& path) {
    PeImage image = ReadPeImage(path);
    if (image.kind != PeImage::Kind::Image || !image.isDll) return false;
    auto exports = [&image](const char* name) {
        return std::find(image.exports.begin(), image.exports.end(), name) != image.exports.end();
    };
    return exports(AVPLUGIN_GETCOUNT_EXPORT) && exports(AVPLUGIN_GETINFO_EXPORT);
}

class Walker {
public:
    explicit Walker(const std::wstring& root) : m_root(root) {}

    std::vector<Note> Walk() {
        Visit(m_root, 0);
        return m_notes;
    }

private:
    // Cuts the root off the front, so path must begin with m_root exactly as it was given.
    std::string Shown(const std::wstring& path) const { return hostlog::ToUtf8(path.substr(m_root.size())); }

    // The deepest folder the manager walks on the way to parent (relative to
    // the root, ending in a backslash): its first levels.
    static std::wstring DeepestWalked(const std::wstring& parent) {
        size_t end = 0;
        for (int level = 0; level < rule::kDeepestLevel && end < parent.size(); ++level) {
            end = parent.find(L'\\', end) + 1;
        }
        return parent.substr(0, end);
    }

    // depth is the number of folders between the root and folder, 0 for the root itself. Files up
    // to and including kDeepest folders down are looked at.
    void Visit(const std::wstring& folder, int depth) {
        for (const Entry& entry : List(folder, L"*")) {
            // This leaves one level only, but m_seen stays above the limit, so every caller up the
            // recursion stops at its next entry too.
            if (++m_seen > kMostEntries) return;
            std::wstring path = folder + entry.name;
            if (entry.folder) {
                if (depth < kDeepest) Visit(path + L"\\", depth + 1);
                continue;
            }
            bool named = HasPrefix(entry.name) && HasExtension(entry.name);
            bool walked = depth <= rule::kDeepestLevel;
            // A full module name settles it without opening the file; a DLL of another name is
            // read for its exports first. The cheap name tests stand before the read in the last
            // branch for the same reason.
            if (!walked && (named || (HasExtension(entry.name) && ExportsBothFunctions(path)))) {
                m_notes.push_back({"too-deep", path,
                                   Shown(path) + " is " + std::to_string(depth) +
                                       " folders below the root, and the manager looks only in " +
                                       rule::kDepthInWords + "; move it to " +
                                       hostlog::ToUtf8(DeepestWalked(folder.substr(m_root.size()))) +
                                       " if it is a plugin module"});
            } else if (walked && HasPrefix(entry.name) && !HasExtension(entry.name)) {
                m_notes.push_back({"other-extension", path,
                                   Shown(path) + " is named like a plugin module but does not end in .dll, so the "
                                                 "manager never offers it; rename it to " +
                                       hostlog::ToUtf8(OfferedName(entry.name)) + " if it is one"});
            } else if (walked && !HasPrefix(entry.name) && HasExtension(entry.name) && ExportsBothFunctions(path)) {
                m_notes.push_back({"no-prefix", path,
                                   Shown(path) + " exports ZKAVPluginGetCount and ZKAVPluginGetInfo, but the manager "
                                                 "offers only files named AVPlugin_*.dll; rename it to " +
                                       hostlog::ToUtf8(OfferedName(entry.name)) + " if it is a plugin module"});
            }
        }
    }

    std::wstring m_root;
    std::vector<Note> m_notes;
    size_t m_seen = 0;
};

}  // namespace

std::wstring OfferedName(const std::wstring& fileName) {
    // The prefix goes on first, so the steps below work on a name that already has it: "x.plugin"
    // becomes "AVPlugin_x.plugin" and ends as "AVPlugin_x.dll".
    std::wstring name = HasPrefix(fileName) ? fileName : kPrefix + fileName;
    if (HasExtension(name)) return name;
    // "x.dll.off" was x.dll; "x.plugin" gets .dll in place of its own extension.
    size_t dll = Lower(name).find(L".dll.");
    if (dll != std::wstring::npos) return name.substr(0, dll) + kExtension;
    size_t dot = name.find_last_of(L'.');
    // A dot within the prefix does not count as the start of an extension, and a name without a
    // later dot just gets .dll added.
    return (dot != std::wstring::npos && dot >= kPrefixLength ? name.substr(0, dot) : name) + kExtension;
}

std::vector<std::wstring> Candidates(const std::wstring& root) {
    // The manager's own walk; a module whose path is too long for the manager
    // is still one the folder offers, and one it never tries.
    class Collect : public AVPluginManager::PluginFolderVisitor {
    public:
        std::vector<std::wstring> candidates;
        void Candidate(const WCHAR*, const WCHAR* path) override { candidates.push_back(path); }
        void TooLong(AVPluginManager::WalkTooLong part, const WCHAR* folder, const WCHAR* name) override {
            // Only a candidate module that is too long is kept; the other kinds of overlong path
            // name no module to report.
            if (part == AVPluginManager::WalkTooLong::Candidate) candidates.push_back(std::wstring(folder) + name);
        }
    } collect;
    AVPluginManager::WalkPluginFolders(root.c_str(), collect);
    return collect.candidates;
}

std::vector<std::wstring> Untried(const std::wstring& root, const std::vector<ModuleReport>& tried) {
    std::vector<std::wstring> untried;
    for (const std::wstring& candidate : Candidates(root)) {
        // The paths must agree in everything but case; another spelling of the same file would
        // count as untried.
        bool seen = std::any_of(tried.begin(), tried.end(),
                                [&candidate](const ModuleReport& module) { return Lower(module.path) == Lower(candidate); });
        if (!seen) untried.push_back(candidate);
    }
    return untried;
}

std::vector<Note> NearMisses(const std::wstring& root) { return Walker(root).Walk(); }

std::vector<Note> NameNotes(const std::wstring& path) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare file name is
    // taken whole.
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    std::vector<std::string> lacks;
    if (!HasPrefix(name)) lacks.push_back("does not start with AVPlugin_");
    if (!HasExtension(name)) lacks.push_back("does not end in .dll");
    if (lacks.empty()) return {};
    // Both faults go into one note: "plug.bin" lacks prefix and extension, and the name suggested
    // is AVPlugin_plug.dll.
    std::string why = lacks[0] + (lacks.size() > 1 ? " and " + lacks[1] : "");
    return {{"not-offered", path,
             hostlog::ToUtf8(name) + " " + why + ", so the manager would not pick it up in a folder scan; name it " +
                 hostlog::ToUtf8(OfferedName(name)) + " (it was inspected under that name)"}};
}

}  // namespace inspect

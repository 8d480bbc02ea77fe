#include "FolderSurvey.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "AVPluginManager/AVPluginTypes.h"
#include "HostLog/LogFormat.h"
#include "HostSide/HostText.h"
#include "HostSide/UniqueHandle.h"
#include "PeImage.h"

namespace inspect {

namespace {

using hostside::Lower;

const wchar_t kPrefix[] = L"AVPlugin_";
const wchar_t kExtension[] = L".dll";
// A folder tree is walked this deep below the root at most, and this many entries, so a huge tree cannot stall the run.
const int kDeepest = 6;
const size_t kMostEntries = 20000;

bool HasPrefix(const std::wstring& name) {
    return name.size() >= 9 && Lower(name.substr(0, 9)) == Lower(kPrefix);
}

bool HasExtension(const std::wstring& name) {
    return name.size() >= 4 && Lower(name.substr(name.size() - 4)) == kExtension;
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
    if (!search.Valid()) return entries;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(search.Get(), &data));
    return entries;
}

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
    std::string Shown(const std::wstring& path) const { return hostlog::ToUtf8(path.substr(m_root.size())); }

    void Visit(const std::wstring& folder, int depth) {
        for (const Entry& entry : List(folder, L"*")) {
            if (++m_seen > kMostEntries) return;
            std::wstring path = folder + entry.name;
            if (entry.folder) {
                if (depth < kDeepest) Visit(path + L"\\", depth + 1);
                continue;
            }
            bool named = HasPrefix(entry.name) && HasExtension(entry.name);
            if (depth >= 2 && (named || (HasExtension(entry.name) && ExportsBothFunctions(path)))) {
                std::wstring parent = folder.substr(m_root.size());
                size_t first = parent.find(L'\\');
                m_notes.push_back({"too-deep", path,
                                   Shown(path) + " is " + std::to_string(depth) +
                                       " folders below the root, and the manager looks only in the root and its "
                                       "immediate subfolders; move it to " +
                                       hostlog::ToUtf8(parent.substr(0, first + 1)) + " if it is a plugin module"});
            } else if (depth < 2 && HasPrefix(entry.name) && !HasExtension(entry.name)) {
                m_notes.push_back({"other-extension", path,
                                   Shown(path) + " is named like a plugin module but does not end in .dll, so the "
                                                 "manager never offers it; rename it to " +
                                       hostlog::ToUtf8(OfferedName(entry.name)) + " if it is one"});
            } else if (depth < 2 && !HasPrefix(entry.name) && HasExtension(entry.name) && ExportsBothFunctions(path)) {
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
    std::wstring name = HasPrefix(fileName) ? fileName : kPrefix + fileName;
    if (HasExtension(name)) return name;
    // "x.dll.off" was x.dll; "x.plugin" gets .dll in place of its own extension.
    size_t dll = Lower(name).find(L".dll.");
    if (dll != std::wstring::npos) return name.substr(0, dll) + kExtension;
    size_t dot = name.find_last_of(L'.');
    return (dot != std::wstring::npos && dot >= 9 ? name.substr(0, dot) : name) + kExtension;
}

std::vector<std::wstring> Candidates(const std::wstring& root) {
    std::vector<std::wstring> candidates;
    for (const Entry& entry : List(root, L"AVPlugin_*.dll")) candidates.push_back(root + entry.name);
    for (const Entry& folder : List(root, L"*.*")) {
        if (!folder.folder) continue;
        std::wstring dir = root + folder.name + L"\\";
        for (const Entry& entry : List(dir, L"AVPlugin_*.dll")) candidates.push_back(dir + entry.name);
    }
    return candidates;
}

std::vector<std::wstring> Untried(const std::wstring& root, const std::vector<ModuleReport>& tried) {
    std::vector<std::wstring> untried;
    for (const std::wstring& candidate : Candidates(root)) {
        bool seen = std::any_of(tried.begin(), tried.end(),
                                [&candidate](const ModuleReport& module) { return Lower(module.path) == Lower(candidate); });
        if (!seen) untried.push_back(candidate);
    }
    return untried;
}

std::vector<Note> NearMisses(const std::wstring& root) { return Walker(root).Walk(); }

std::vector<Note> NameNotes(const std::wstring& path) {
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    std::vector<std::string> lacks;
    if (!HasPrefix(name)) lacks.push_back("does not start with AVPlugin_");
    if (!HasExtension(name)) lacks.push_back("does not end in .dll");
    if (lacks.empty()) return {};
    std::string why = lacks[0] + (lacks.size() > 1 ? " and " + lacks[1] : "");
    return {{"not-offered", path,
             hostlog::ToUtf8(name) + " " + why + ", so the manager would not pick it up in a folder scan; name it " +
                 hostlog::ToUtf8(OfferedName(name)) + " (it was inspected under that name)"}};
}

}  // namespace inspect

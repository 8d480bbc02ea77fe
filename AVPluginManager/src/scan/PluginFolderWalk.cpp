/*
 * Walks a plugin folder depth first and hands the visitor each path that matches the module
 * pattern, a folder's own matches before those of its subfolders. The visitor's Folder call stands
 * between the two: the search for modules runs only when it calls Visit on the candidates it is
 * given. A path too long to build is reported through TooLong and the walk goes on.
 */
#include "AVPluginManager/PluginFolderWalk.h"

#include <cwchar>

#include "AVPluginManager/DiscoveryRule.h"
#include "BaseLib/WFileSearch.h"
#include "PathBuffer.h"

namespace AVPluginManager {

// An override that never calls Visit leaves out this folder's modules, but its subfolders are
// still walked.
void PluginFolderVisitor::Folder(const WCHAR*, int, FolderCandidates& candidates) { candidates.Visit(); }

void FolderCandidates::Visit() {
    WIN32_FIND_DATAW entry;
    WBASELIB::WFileSearch search;
    // Attributes are not checked, so a folder whose name matches is handed on as well.
    for (bool more = search.Start(m_pattern, &entry); more; more = search.Next(&entry)) {
        PathBuffer candidate;
        if (!candidate.Assign(m_folder) || !candidate.Append(entry.cFileName)) {
            m_visitor.TooLong(WalkTooLong::Candidate, m_folder, entry.cFileName);
            continue;
        }
        m_visitor.Candidate(m_folder, candidate.Text());
    }
}

class FolderWalk {
public:
    static void Walk(const WCHAR* folder, int level, PluginFolderVisitor& visitor) {
        {
            // The inner block frees this buffer before the descent, so nested levels do not each
            // hold one.
            PathBuffer pattern;
            if (!pattern.Assign(folder) || !pattern.Append(DiscoveryRule::kModulePattern)) {
                visitor.TooLong(WalkTooLong::ModulePattern, folder, nullptr);
            } else {
                FolderCandidates candidates(folder, pattern.Text(), visitor);
                visitor.Folder(folder, level, candidates);
            }
        }
        // With a deepest level of 2, modules at level 2 are still visited but nothing below them.
        // The limit also ends a loop made by a directory link, which is entered like a folder.
        if (level < DiscoveryRule::kDeepestLevel) {
            WalkSubfolders(folder, level, visitor);
        }
    }

private:
    // Following these two would walk the same folder or its parent again.
    static bool IsDotName(const WCHAR* name) {
        return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
    }

    static void WalkSubfolders(const WCHAR* folder, int level, PluginFolderVisitor& visitor) {
        PathBuffer pattern;
        if (!pattern.Assign(folder) || !pattern.Append(DiscoveryRule::kFolderPattern)) {
            visitor.TooLong(WalkTooLong::FolderPattern, folder, nullptr);
            return;
        }
        WIN32_FIND_DATAW entry;
        WBASELIB::WFileSearch search;
        for (bool more = search.Start(pattern.Text(), &entry); more; more = search.Next(&entry)) {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsDotName(entry.cFileName)) {
                continue;
            }
            PathBuffer subfolder;
            // The closing backslash lets the next level append patterns and names directly.
            if (!subfolder.Assign(folder) || !subfolder.Append(entry.cFileName) || !subfolder.Append(L"\\")) {
                visitor.TooLong(WalkTooLong::Subfolder, folder, entry.cFileName);
                continue;
            }
            Walk(subfolder.Text(), level + 1, visitor);
        }
    }
};

void WalkPluginFolders(const WCHAR* root, PluginFolderVisitor& visitor) { FolderWalk::Walk(root, 0, visitor); }

}  // namespace AVPluginManager

// The one walk of a plugin root, in the order and to the depth DiscoveryRule.h
// declares. The walk only finds: a visitor is told each folder entered and
// each candidate module in it, and what the walk passed over because its
// path would not fit. What is done with a candidate (the manager loads it,
// the inspector lists it) and what surrounds a folder's candidates (the
// manager makes the folder current) belong to the visitor.
//
// Paths live in MAX_PATH units; a path that does not fit is passed over
// whole, never cut, since a cut path can name another file. The walk itself
// allocates nothing and throws nothing.
#pragma once

#include <windows.h>

namespace AVPluginManager {

// What a walk could not form within MAX_PATH.
enum class WalkTooLong {
    ModulePattern,  // folder + the module pattern: the folder is not entered
    FolderPattern,  // folder + the folder pattern: its subfolders are not walked
    Subfolder,      // folder + name + separator: that subfolder is not walked
    Candidate,      // folder + name: that module is not offered
};

class FolderCandidates;

class PluginFolderVisitor {
public:
    // A folder the walk enters (its path ends in a backslash; level 0 is the
    // root), with its candidates. They reach Candidate only while
    // candidates.Visit() runs; the default runs it at once, and a visitor
    // that skips it skips the folder's candidates.
    virtual void Folder(const WCHAR* folder, int level, FolderCandidates& candidates);

    // One candidate module: its path, folder + file name, and the folder.
    virtual void Candidate(const WCHAR* folder, const WCHAR* path) = 0;

    // A path the walk passed over: folder and, for a subfolder or a
    // candidate, the entry's name (null for the two patterns).
    virtual void TooLong(WalkTooLong part, const WCHAR* folder, const WCHAR* name) = 0;

protected:
    ~PluginFolderVisitor() = default;
};

// The candidate modules of one folder the walk entered.
class FolderCandidates {
public:
    // Gives each of the folder's candidates to the visitor, in the directory
    // search's order: Candidate, or TooLong for one whose path does not fit.
    void Visit();

    FolderCandidates(const FolderCandidates&) = delete;
    FolderCandidates& operator=(const FolderCandidates&) = delete;

private:
    friend class FolderWalk;  // the walk, which alone makes them
    FolderCandidates(const WCHAR* folder, const WCHAR* pattern, PluginFolderVisitor& visitor)
        : m_folder(folder), m_pattern(pattern), m_visitor(visitor) {}

    const WCHAR* m_folder;
    const WCHAR* m_pattern;
    PluginFolderVisitor& m_visitor;
};

// Walks root (absolute, ending in a backslash): each folder's candidates,
// then its subfolders, to the deepest level, in the rule's order.
void WalkPluginFolders(const WCHAR* root, PluginFolderVisitor& visitor);

}  // namespace AVPluginManager

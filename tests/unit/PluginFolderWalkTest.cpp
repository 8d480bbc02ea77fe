// The walk of a plugin root that the manager and the inspector share, over
// real folders: which folders it enters at which level, which files it
// offers, in which order, and what a visitor that passes over a folder's
// candidates still gets. (What the manager writes for paths that do not fit
// is checked through the manager, in the path-limit tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AVPluginManager/DiscoveryRule.h"
#include "AVPluginManager/PluginFolderWalk.h"
#include "TempTree.h"

using namespace AVPluginManager;
using testing_support::TempTree;

namespace {

// What a walk told its visitor, paths relative to the root.
struct Event {
    char kind;  // 'F' folder entered, 'C' candidate
    std::wstring path;
    int level;  // of the folder; of a candidate, the folder it was offered with
    bool operator==(const Event& other) const {
        return kind == other.kind && path == other.path && level == other.level;
    }
};

class Recorder : public PluginFolderVisitor {
public:
    Recorder(const std::wstring& root, const std::wstring& skipped) : m_root(root), m_skipped(skipped) {}

    void Folder(const WCHAR* folder, int level, FolderCandidates& candidates) override {
        events.push_back({'F', Relative(folder), level});
        m_folder = folder;
        m_level = level;
        if (Relative(folder) != m_skipped) candidates.Visit();
        m_folder.clear();
    }
    void Candidate(const WCHAR* folder, const WCHAR* path) override {
        EXPECT_EQ(folder, m_folder) << "a candidate offered outside its folder's visit";
        std::wstring name = std::wstring(path).substr(m_folder.size());
        EXPECT_EQ(std::wstring(path), m_folder + name) << "the candidate's path does not start with its folder";
        EXPECT_EQ(name.find(L'\\'), std::wstring::npos) << "the candidate is not in its folder itself";
        events.push_back({'C', Relative(path), m_level});
    }
    void TooLong(WalkTooLong, const WCHAR*, const WCHAR*) override { ++tooLong; }

    std::vector<Event> events;
    int tooLong = 0;

private:
    std::wstring Relative(const std::wstring& path) const { return path.substr(m_root.size()); }

    std::wstring m_root;
    std::wstring m_skipped;
    std::wstring m_folder;
    int m_level = -1;
};

class PluginFolderWalk : public ::testing::Test {
protected:
    void SetUp() override {
        tree.MakeDir(L"a\\deeper");
        tree.MakeDir(L"b");
        tree.MakeDir(L"AVPlugin_Folder.dll");  // a folder the pattern matches: offered, and walked
        for (const wchar_t* file : {L"AVPlugin_R.dll", L"Other.dll", L"AVPlugin_R.dll.off", L"a\\AVPlugin_A.dll",
                                    L"a\\deeper\\AVPlugin_Deep.dll", L"b\\AVPlugin_B1.dll", L"b\\AVPlugin_B2.dll",
                                    L"AVPlugin_Folder.dll\\AVPlugin_In.dll"}) {
            tree.WriteFile(file, "MZ");
        }
    }

    // skipped: the folder (relative; "" for the root) whose candidates the
    // visitor passes over; by default a name no folder has.
    std::vector<Event> Walk(const std::wstring& skipped = L"\x1") {
        Recorder recorder(tree.Root(), skipped);
        WalkPluginFolders(tree.Root().c_str(), recorder);
        EXPECT_EQ(recorder.tooLong, 0);
        return recorder.events;
    }

    // The events of one subfolder's part of a walk, wherever the search put it.
    static std::vector<Event> PartOf(const std::vector<Event>& events, const std::wstring& folder) {
        std::vector<Event> part;
        for (const Event& event : events) {
            if (event.path.rfind(folder, 0) == 0) part.push_back(event);
        }
        return part;
    }

    TempTree tree;
};

TEST_F(PluginFolderWalk, TheRootsModulesComeFirstThenEachSubfolderWholeAndNoDeeper) {
    static_assert(DiscoveryRule::kDeepestLevel == 1, "the tree below is laid out for the root and one level");
    std::vector<Event> events = Walk();

    // The root and its candidates, in the search's order, before any subfolder.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], (Event{'F', L"", 0}));
    std::vector<Event> root(events.begin() + 1, events.begin() + 3);
    std::vector<Event> either = {{'C', L"AVPlugin_Folder.dll", 0}, {'C', L"AVPlugin_R.dll", 0}};
    if (root != either) std::swap(either[0], either[1]);
    EXPECT_EQ(root, either);

    // Each subfolder entered once at level 1, its own candidates right after it.
    EXPECT_EQ(PartOf(events, L"a\\"), (std::vector<Event>{{'F', L"a\\", 1}, {'C', L"a\\AVPlugin_A.dll", 1}}));
    std::vector<Event> b = PartOf(events, L"b\\");
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], (Event{'F', L"b\\", 1}));
    EXPECT_EQ(PartOf(events, L"AVPlugin_Folder.dll\\"),
              (std::vector<Event>{{'F', L"AVPlugin_Folder.dll\\", 1}, {'C', L"AVPlugin_Folder.dll\\AVPlugin_In.dll", 1}}));
    EXPECT_EQ(events.size(), 3u + 2u + 3u + 2u) << "a deeper folder or another file was offered";
}

TEST_F(PluginFolderWalk, AFolderWhoseCandidatesArePassedOverStillHasItsSubfoldersWalked) {
    std::vector<Event> events = Walk(L"");
    EXPECT_EQ(events[0], (Event{'F', L"", 0}));
    for (const Event& event : events) EXPECT_FALSE(event.kind == 'C' && event.level == 0) << "a root candidate was offered";
    EXPECT_EQ(PartOf(events, L"a\\"), (std::vector<Event>{{'F', L"a\\", 1}, {'C', L"a\\AVPlugin_A.dll", 1}}));
    EXPECT_EQ(PartOf(events, L"b\\").size(), 3u);
}

TEST_F(PluginFolderWalk, OffersEveryFileNamedLikeAModuleInTheRootAndOneLevelDownAndNothingElse) {
    // The manager's pattern and the files the test made: every file named
    // like a module in the root and one level down, and nothing else.
    std::vector<std::wstring> offered;
    for (const Event& event : Walk()) {
        if (event.kind == 'C') offered.push_back(event.path);
    }
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::wstring>{L"AVPlugin_Folder.dll", L"AVPlugin_Folder.dll\\AVPlugin_In.dll",
                                                  L"AVPlugin_R.dll", L"a\\AVPlugin_A.dll", L"b\\AVPlugin_B1.dll",
                                                  L"b\\AVPlugin_B2.dll"}));
}

}  // namespace

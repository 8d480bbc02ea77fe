// The Windows wrappers: lock, scoped lock, loaded module, directory search,
// current directory and path helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BaseLib/WCurrentDirectory.h"
#include "BaseLib/WDynamicLibrary.h"
#include "BaseLib/WFileSearch.h"
#include "BaseLib/WFullPath.h"
#include "AVPluginManager/AVPluginTypes.h"
#include "BaseLib/WLock.h"
#include "LockProbe.h"
#include "TempTree.h"
#include "TestPaths.h"

using namespace WBASELIB;
using namespace testing_support;

namespace {

// True when another thread can take the lock within a second.
bool FreeForOtherThreads(WLock& lock) {
    // The question has to be asked from another thread: the lock is recursive, so a thread that
    // holds it would get in again and prove nothing.
    return FinishesOnAnotherThread([&lock] { WAutoLock hold(&lock); }, 1000);
}

TEST(WLock, IsRecursiveAndFreeAgainOnceEveryHolderIsGone) {
    WLock lock;
    std::atomic<bool> entered{false};
    // Declared outside the scope because the join must wait until both holds are gone; joining
    // inside would block forever.
    std::thread other;
    {
        WAutoLock outer(&lock);
        WAutoLock inner(&lock);
        other = std::thread([&] {
            WAutoLock hold(&lock);
            entered = true;
        });
        // Gives the other thread time to reach the lock. A slow thread cannot fail the test
        // wrongly, since the flag then simply stays false.
        Sleep(50);
        EXPECT_FALSE(entered) << "another thread entered a held lock";
    }
    // Leaving the scope released both holds; the waiting thread gets in.
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(WAutoLock, OnNoLockTakesAndGivesBackNothing) {
    WLock lock;
    lock.Lock();
    {
        // Construction and destruction both happen within these braces, so a stray unlock by the
        // empty holder would let the other thread in below.
        WAutoLock none(nullptr);
    }
    // The one hold this thread took is still its own: unlocking once frees
    // the lock, and only then.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        WAutoLock hold(&lock);
        taken = true;
    });
    Sleep(50);
    EXPECT_FALSE(taken) << "another thread entered a lock this thread still holds";
    lock.Unlock();
    other.join();
    EXPECT_TRUE(taken);
    {
        // Here the empty holder is still alive during the check, which catches one that takes a
        // lock rather than one that gives it back.
        WAutoLock none(nullptr);
        EXPECT_TRUE(FreeForOtherThreads(lock)) << "a holder on no lock holds a lock";
    }
}

class WDynamicLibraryTest : public ::testing::Test {
protected:
    // Each test loads a copy under its own name, so GetModuleHandleW on that path reports on this
    // test's loads alone.
    std::wstring Copy(const std::wstring& name) { return tree.CopyModule(AVPM_TEST_PLUGIN_DLL, name); }
    // The fixture outlives the locals of the test body, so the libraries there are freed before
    // the tree is deleted; Windows does not delete a DLL that is still loaded.
    TempTree tree;
};

TEST_F(WDynamicLibraryTest, LoadsLooksUpAndFreesOneReference) {
    std::wstring path = Copy(L"AVPlugin_L.dll");
    WDynamicLibrary first;
    WDynamicLibrary second;
    ASSERT_EQ(first.Load(path.c_str()), 1);
    ASSERT_EQ(second.Load(path.c_str()), 1);
    EXPECT_NE(first.GetFunction(AVPLUGIN_GETCOUNT_EXPORT), nullptr);
    EXPECT_EQ(first.GetFunction("NoSuchExport"), nullptr);

    // Freeing one wrapper twice gives back only its own reference.
    first.Free();
    first.Free();
    EXPECT_EQ(first.GetFunction(AVPLUGIN_GETCOUNT_EXPORT), nullptr);
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
    second.Free();
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST_F(WDynamicLibraryTest, ANullPathKeepsWhatWasHeld) {
    std::wstring path = Copy(L"AVPlugin_K.dll");
    WDynamicLibrary library;
    ASSERT_EQ(library.Load(path.c_str()), 1);
    EXPECT_EQ(library.Load(nullptr), 0);
    EXPECT_NE(library.GetFunction(AVPLUGIN_GETINFO_EXPORT), nullptr);
}

TEST_F(WDynamicLibraryTest, AFailedLoadLeavesItEmptyWithTheLoaderError) {
    std::wstring text = tree.WriteFile(L"text.dll", "not a module");
    std::wstring missing = tree.Path(L"missing.dll");
    WDynamicLibrary library;
    // Cleared so that the code read after the load comes from this load and not from an earlier
    // call.
    SetLastError(0);
    EXPECT_EQ(library.Load(missing.c_str()), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(library.Load(text.c_str()), 0);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(library.Handle(), nullptr);
    EXPECT_EQ(library.GetFunction(AVPLUGIN_GETINFO_EXPORT), nullptr);
}

TEST_F(WDynamicLibraryTest, DestructionFrees) {
    std::wstring path = Copy(L"AVPlugin_D.dll");
    {
        WDynamicLibrary library;
        ASSERT_EQ(library.Load(path.c_str()), 1);
    }
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST(WFileSearch, ListsMatchesAndReportsAnEmptySearch) {
    TempTree tree;
    tree.WriteFile(L"a.txt", "a");
    tree.WriteFile(L"b.txt", "b");
    tree.WriteFile(L"c.bin", "c");
    WIN32_FIND_DATAW entry;
    WFileSearch search;
    int found = 0;
    // Start delivers the first match and Next the following ones, so an empty search skips the
    // body. Of the three files, c.bin does not match and the count is 2.
    for (bool more = search.Start((tree.Root() + L"*.txt").c_str(), &entry); more; more = search.Next(&entry)) {
        ++found;
    }
    EXPECT_EQ(found, 2);
    WFileSearch none;
    EXPECT_FALSE(none.Start((tree.Root() + L"*.none").c_str(), &entry));
    EXPECT_FALSE(none.Next(&entry));
}

TEST(WCurrentDirectoryScope, RestoresTheDirectoryItFound) {
    // Declared before the scope so that it is removed after the directory is restored; a folder
    // that is some process's current directory cannot be deleted.
    TempTree tree;
    std::wstring before = CurrentDirectory();
    {
        WCurrentDirectoryScope scope;
        ASSERT_TRUE(scope.Saved());
        EXPECT_TRUE(scope.Enter(tree.Root().c_str()));
        // Windows reports the current directory without a final backslash, while Root() ends in
        // one.
        EXPECT_EQ(CurrentDirectory() + L"\\", tree.Root());
        EXPECT_FALSE(scope.Enter(tree.Path(L"absent").c_str()));
    }
    EXPECT_EQ(CurrentDirectory(), before);
}

TEST(WFullPath, TellsRelativePathsFromAbsoluteOnes) {
    struct {
        const wchar_t* path;
        bool relative;
    } cases[] = {{L"C:\\dir", false}, {L"c:/dir", false},  {L"\\\\server\\share", false}, {L"//server/share", false},
                 {L"dir", true},      {L".\\dir", true},   {L"\\dir", true},             {L"C:dir", true},
                 {L"..", true},       {L"C:", true}};
    for (const auto& c : cases) {
        // A failure shows the code of the path's first character, for example 67 for "C:dir".
        EXPECT_EQ(IsRelativePath(c.path), c.relative) << static_cast<int>(c.path[0]);
    }
}

}  // namespace

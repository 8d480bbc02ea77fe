// The host-side library the tests, the inspector and the benchmarks stand
// on: the handle owner gives back what it holds exactly once and leaves the
// caller's last-error value alone; the manager module says how far a load
// got; the program's paths and a removed tree are what they claim.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <utility>

#include "HostLog/HostLogService.h"
#include "HostSide/HostPaths.h"
#include "HostSide/ManagerModule.h"
#include "HostSide/UniqueHandle.h"
#include "TempTree.h"
#include "TestPaths.h"

using namespace testing_support;

namespace {

// A close function that records what it was given and, as a real one may,
// changes the thread's last-error value.
int g_closes = 0;
// The close function is a template argument and has no object to write to, so what it saw is kept
// in globals.
HANDLE g_lastClosed = nullptr;
BOOL WINAPI RecordingClose(HANDLE handle) {
    ++g_closes;
    g_lastClosed = handle;
    SetLastError(ERROR_GEN_FAILURE);
    return TRUE;
}
using Recorded = hostside::UniqueAny<HANDLE, &RecordingClose, -1>;

// Fake(1) is 0x1004 and Fake(2) is 0x1008: distinct, and neither null nor INVALID_HANDLE_VALUE.
// They name no real object, so they may only be given to an owner that closes through
// RecordingClose.
HANDLE Fake(int n) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x1000 + n * 4)); }

class UniqueAnyTest : public ::testing::Test {
protected:
    // The globals outlive a test, so without this the counts would depend on which tests ran
    // before.
    void SetUp() override {
        g_closes = 0;
        g_lastClosed = nullptr;
    }
};

TEST_F(UniqueAnyTest, GivesBackWhatItHoldsOnceAndNeverTheNoneValue) {
    {
        // Both ways of holding nothing are covered: an owner made without a value, and one given
        // INVALID_HANDLE_VALUE, which is the -1 named in Recorded.
        Recorded none;
        Recorded invalid(INVALID_HANDLE_VALUE);
        EXPECT_FALSE(none.Valid());
        EXPECT_FALSE(invalid);
    }
    // Checked after the inner scope, when both destructors have run.
    EXPECT_EQ(g_closes, 0);
    {
        Recorded held(Fake(1));
        EXPECT_TRUE(held.Valid());
        EXPECT_EQ(held.Get(), Fake(1));
    }
    EXPECT_EQ(g_closes, 1);
    EXPECT_EQ(g_lastClosed, Fake(1));
}

TEST_F(UniqueAnyTest, MovingHandsTheHandleOverAndResetClosesTheOldOne) {
    {
        Recorded first(Fake(1));
        Recorded second(std::move(first));
        // Reading the moved-from owner is deliberate: had it kept the value, both destructors
        // would close Fake(1).
        EXPECT_FALSE(first.Valid());
        EXPECT_EQ(second.Get(), Fake(1));
        Recorded third(Fake(2));
        // The target already holds Fake(2), which has to be closed here or it would leak; Fake(1)
        // changes owner without being closed.
        third = std::move(second);
        EXPECT_EQ(g_closes, 1);
        EXPECT_EQ(g_lastClosed, Fake(2));
        third.Reset(Fake(3));
        EXPECT_EQ(g_closes, 2);
        EXPECT_EQ(g_lastClosed, Fake(1));
        HANDLE released = third.Release();
        EXPECT_EQ(released, Fake(3));
        EXPECT_FALSE(third.Valid());
    }
    // Still two after three destructors: first and second were emptied by the moves, third by
    // Release.
    EXPECT_EQ(g_closes, 2) << "a released handle is the caller's to close";
}

TEST_F(UniqueAnyTest, TheLastErrorReadAfterAFailedCallSurvivesTheOwner) {
    // Declared outside the inner scope so that it still holds Fake(1) when the second half of the
    // test calls Reset on it.
    Recorded reset(Fake(1));
    {
        Recorded destroyed(Fake(2));
        // Set last in the scope, so only the destructor runs between this and the check.
        // RecordingClose overwrites the value with ERROR_GEN_FAILURE, so the check holds only if
        // the owner puts the old one back.
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetLastError(ERROR_ACCESS_DENIED);
    reset.Reset();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Shows that both closes really ran; an owner that closed nothing would pass the two checks
    // above as well.
    EXPECT_EQ(g_closes, 2);
}

// The aliases close with the kind's own function: the file can be opened
// alone again, the module is no longer loaded.
TEST(HostSideOwners, AFileAndAModuleAreGivenBackWhenTheirOwnerGoes) {
    TempTree tree;
    std::wstring path = tree.WriteFile(L"held.bin", "x");
    // The share mode is 0, so the open fails while another handle to the file exists, and a
    // success shows that none is left. The returned owner closes its own handle, so a probe used
    // as a temporary leaves nothing open.
    auto openAlone = [&path] {
        return hostside::UniqueFile(
            CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    {
        hostside::UniqueFile file = openAlone();
        ASSERT_TRUE(file.Valid());
        EXPECT_FALSE(openAlone().Valid()) << "the owner holds the file";
    }
    EXPECT_TRUE(openAlone().Valid());

    std::wstring dll = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, L"AVPlugin_Held.dll");
    {
        hostside::UniqueModule module(LoadLibraryW(dll.c_str()));
        ASSERT_TRUE(module.Valid());
        // GetModuleHandleW adds no reference, so asking does not keep the module loaded past its
        // owner.
        EXPECT_EQ(GetModuleHandleW(dll.c_str()), module.Get());
    }
    EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr);
}

TEST(HostSideManagerModule, AMissingFileKeepsTheLoadersOwnError) {
    TempTree tree;
    std::wstring missing = tree.Path(L"AVPluginManager.dll");
    // The same load made directly gives the error to compare with, so no particular code is
    // assumed. It is read at once, before another call can change it.
    HMODULE direct = LoadLibraryW(missing.c_str());
    DWORD loaderError = GetLastError();
    ASSERT_EQ(direct, nullptr);

    hostside::ManagerModule module(missing);
    EXPECT_EQ(module.LoadFailure(), hostside::ManagerModule::Failure::NotLoaded);
    EXPECT_EQ(module.LoadError(), loaderError);
    EXPECT_NE(module.LoadError(), 0u);
    EXPECT_FALSE(module.Loaded());
    EXPECT_FALSE(module.CanCreate());
    // Starts as success so that the E_FAIL below can only have been written by CreateManager.
    HRESULT hr = S_OK;
    EXPECT_EQ(module.CreateManager(nullptr, &hr), nullptr);
    EXPECT_EQ(hr, E_FAIL);
}

TEST(HostSideManagerModule, AModuleWithoutZKDllIsLoadedButNotTheManager) {
    TempTree tree;
    // A plugin module under the manager's file name: the loader accepts it, but it has no ZKDll.
    // Handle is then set while Loaded stays false, so a caller must not take a false Loaded to
    // mean that nothing is mapped.
    std::wstring dll = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, L"AVPluginManager.dll");
    hostside::ManagerModule module(dll);
    EXPECT_EQ(module.LoadFailure(), hostside::ManagerModule::Failure::NoZKDll);
    EXPECT_NE(module.Handle(), nullptr);
    EXPECT_FALSE(module.Loaded());
    EXPECT_FALSE(module.CanCreate());
    // Unload has to free the module in this half-way state too.
    module.Unload();
    EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr);
}

TEST(HostSideManagerModule, TheManagerIsCreatedWithTheHostAndTheModuleUnloadsAfterIt) {
    TempTree tree;
    std::wstring dll = tree.CopyModule(AVPM_MANAGER_DLL, L"AVPluginManager.dll");
    // Declared before the module, so it is destroyed after it.
    hostlog::LogHost host;
    hostside::ManagerModule module(dll);
    ASSERT_EQ(module.LoadFailure(), hostside::ManagerModule::Failure::None);
    EXPECT_TRUE(module.Loaded());
    EXPECT_EQ(module.ZKDllResult(), S_OK);
    EXPECT_TRUE(module.CanCreate());
    DWORD version[3] = {};
    EXPECT_TRUE(module.Version(version));
    EXPECT_NE(version[0], 0u);

    // Starts as a failure, so the S_OK below must come from the call.
    HRESULT hr = E_FAIL;
    IAVPluginManager* manager = module.CreateManager(host.AsHost(), &hr);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(host.CreateLogCalls(), 1) << "the host object given is the one asked for the log";
    // Released before Unload, because the manager's code lives in the module and a Release after
    // it would call into unmapped memory.
    manager->Release();
    module.Unload();
    EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr);
    EXPECT_EQ(module.LoadFailure(), hostside::ManagerModule::Failure::NotLoaded);
    // The function table is cleared as well, so no pointer into the unloaded module stays behind.
    EXPECT_EQ(module.Functions().pfnCreateInstance, nullptr);
}

TEST(HostSidePaths, TheProgramFolderHoldsThisProgram) {
    std::wstring program = hostside::ProgramPath();
    std::wstring folder = hostside::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'\\');
    // The folder keeps its trailing backslash, so folder and file name join without a separator.
    EXPECT_EQ(folder + hostside::FileNameOf(program), program);
    EXPECT_NE(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(HostSidePaths, RemoveTreeTakesFoldersAndFilesPastMaxPath) {
    std::wstring root = hostside::MakeUniqueFolder(hostside::TempFolder(), L"avpm-remove-");
    ASSERT_FALSE(root.empty());
    std::wstring dir = root;
    // MAX_PATH is 260, so this goes on until the path has at least 300 characters, 61 more each
    // round: a root of 60 gives 121, 182, 243 and 304, four folders deep. ExtendedPath is needed
    // because the plain form of such a path is refused.
    while (dir.size() < MAX_PATH + 40) {
        dir += std::wstring(60, L'd') + L"\\";
        ASSERT_TRUE(CreateDirectoryW(hostside::ExtendedPath(dir).c_str(), nullptr));
    }
    std::wstring file = hostside::ExtendedPath(dir + L"read-only.txt");
    {
        // Read-only, because DeleteFileW refuses such a file until the attribute is cleared. The
        // scope closes the handle before the tree is removed.
        hostside::UniqueFile created(
            CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr));
        ASSERT_TRUE(created.Valid());
    }

    hostside::RemoveTree(root);
    EXPECT_EQ(GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Folders named by process id alone meet what an ended process of the same
// id left (Wine reuses ids): a folder that exists, with a file still held
// open in it and one that is not, is passed over, neither taken nor emptied.
TEST(HostSidePaths, AUniqueFolderPassesOverOneThatExistsAndLeavesItAsItIs) {
    const std::wstring temp = hostside::TempFolder();
    const std::wstring left = hostside::MakeUniqueFolder(temp, L"avpm-left-");
    ASSERT_FALSE(left.empty());
    // Ten characters of prefix, eight hexadecimal digits and the trailing backslash.
    ASSERT_EQ(left.size(), temp.size() + 10 + 8 + 1);
    // Nine back from the end is the first digit, and taking eight leaves out the backslash.
    const unsigned long number = std::wcstoul(left.substr(left.size() - 9, 8).c_str(), nullptr, 16);
    hostside::UniqueFile held(
        CreateFileW((left + L"held.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.Valid());
    {
        hostside::UniqueFile closed(
            CreateFileW((left + L"closed.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(closed.Valid());
    }

    // Starting at the number already taken forces the collision: a folder ending in 0000002a must
    // give 0000002b. The mask below wraps ffffffff to 00000000, which keeps the name at eight
    // digits.
    std::wstring next = hostside::MakeUniqueFolder(temp, L"avpm-left-", number);
    wchar_t digits[9];
    swprintf(digits, 9, L"%08lx", (number + 1) & 0xFFFFFFFFul);
    EXPECT_EQ(next, temp + L"avpm-left-" + digits + L"\\");
    EXPECT_TRUE(hostside::IsDirectory(next));
    EXPECT_NE(GetFileAttributesW((left + L"closed.txt").c_str()), INVALID_FILE_ATTRIBUTES) << "the left folder was emptied";
    EXPECT_NE(GetFileAttributesW((left + L"held.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // Folders chosen afresh are new each call.
    std::wstring a = hostside::MakeUniqueFolder(temp, L"avpm-left-");
    std::wstring b = hostside::MakeUniqueFolder(temp, L"avpm-left-");
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_NE(a, left);

    // Opened without sharing, the file could not be deleted while held, and its folder would stay
    // behind.
    held.Reset();
    for (const std::wstring& folder : {left, next, a, b}) {
        hostside::RemoveTree(folder);
    }
}

}  // namespace

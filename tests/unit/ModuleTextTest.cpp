// The default log name and the title of a module's file.
#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

#include "HostSide/UniqueHandle.h"
#include "ModuleText.h"
#include "TempTree.h"
#include "TestPaths.h"

using namespace testing_support;
using AVPluginManager::AnsiToWide;
using AVPluginManager::GetModuleTitle;

namespace {

TEST(AnsiToWide, RefusesACapacityNotAboveTheConvertedLength) {
    // "AVPluginManager" converts to 16 units with its terminator.
    struct {
        int capacity;
        int result;
    } cases[] = {{0, 0}, {15, 0}, {16, 0}, {17, 16}, {260, 16}};
    for (const auto& c : cases) {
        WCHAR dest[260];
        std::wmemset(dest, L'#', 260);
        EXPECT_EQ(AnsiToWide("AVPluginManager", dest, c.capacity), c.result) << c.capacity;
        if (c.result == 0) {
            EXPECT_EQ(dest[0], L'#') << "destination touched at capacity " << c.capacity;
        } else {
            EXPECT_STREQ(dest, L"AVPluginManager");
        }
    }
    WCHAR dest[4] = L"x";
    EXPECT_EQ(AnsiToWide(nullptr, dest, 4), 0);
    EXPECT_EQ(AnsiToWide("", dest, 4), 1);
    EXPECT_STREQ(dest, L"");
}

class ModuleTitle : public ::testing::Test {
protected:
    // Loads a copy of a built module under the given file name.
    HMODULE LoadAs(const std::wstring& fileName) {
        std::wstring path = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, fileName);
        // A trailing dot keeps the loader from adding ".dll" to a name without one.
        HMODULE module = LoadLibraryW((fileName.find(L'.') == std::wstring::npos ? path + L"." : path).c_str());
        EXPECT_NE(module, nullptr) << "cannot load the copy";
        loaded.emplace_back(module);
        return module;
    }
    TempTree tree;
    // Declared after the tree, so the copies are unloaded before it goes.
    std::vector<hostside::UniqueModule> loaded;
};

TEST_F(ModuleTitle, IsTheFileNameCutAtItsLastFullStop) {
    struct {
        const wchar_t* file;
        const wchar_t* title;
    } cases[] = {
        {L"AVPluginManager.Dll", L"AVPluginManager"},
        {L"Two.Full.Stops.dll", L"Two.Full.Stops"},
        {L"NoFullStop", L"NoFullStop"},
    };
    for (const auto& c : cases) {
        HMODULE module = LoadAs(c.file);
        WCHAR title[MAX_PATH] = L"unchanged";
        EXPECT_EQ(GetModuleTitle(module, title, MAX_PATH), 1) << c.file;
        EXPECT_STREQ(title, c.title);
    }
}

TEST_F(ModuleTitle, ATitleThatDoesNotFitLeavesTheBufferAlone) {
    HMODULE module = LoadAs(L"Twelve_Units.dll");
    WCHAR title[13] = L"unchanged";
    EXPECT_EQ(GetModuleTitle(module, title, 12), 0);
    EXPECT_STREQ(title, L"unchanged");
    EXPECT_EQ(GetModuleTitle(module, title, 13), 1);
    EXPECT_STREQ(title, L"Twelve_Units");
    EXPECT_EQ(GetModuleTitle(module, nullptr, 13), 0);
}

}  // namespace

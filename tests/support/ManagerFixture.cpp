/*
 * Shared steps for tests that drive a manager over a folder of plugin copies: place and configure
 * a module, run InitPlugins, then read the registry back by name.
 */
#include "ManagerFixture.h"

#include <algorithm>

namespace testing_support {

std::vector<std::wstring> RegistryNames(IAVPluginManager* manager) {
    std::vector<std::wstring> names;
    for (LONG i = 0, count = manager->GetPluginCount(); i < count; ++i) {
        AVPluginDesc desc;
        // EXPECT rather than ASSERT, since the function returns a value; a failed entry is
        // reported and the loop goes on.
        EXPECT_EQ(manager->GetPluginInfo(i, &desc), S_OK);
        names.push_back(desc.name);
    }
    return names;
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::wstring PluginTreeTest::AddPlugin(const std::wstring& relative, const TcModuleConfig& config) {
    std::wstring path = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, relative);
    // The configuration is filed under the file name without its folder, so copies meant to behave
    // differently need different names.
    TcConfigure(FileName(path).c_str(), &config);
    return path;
}

std::wstring PluginTreeTest::AddPlugin(const std::wstring& relative, int count, unsigned seed, DWORD flags) {
    return AddPlugin(relative, ModuleWith(count, seed, flags));
}

void PluginTreeTest::InitChecked(IAVPluginManager* manager, const WCHAR* root) {
    std::wstring before = CurrentDirectory();
    EXPECT_EQ(manager->InitPlugins(root), S_OK);
    // Both sides are converted to UTF-8 so that a mismatch prints as readable text.
    EXPECT_EQ(hostlog::ToUtf8(CurrentDirectory()), hostlog::ToUtf8(before))
        << "the current directory was not restored";
}

}  // namespace testing_support

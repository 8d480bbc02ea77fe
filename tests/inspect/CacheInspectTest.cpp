// avplugin-inspect --cache: a scan with the cache shows each module's state
// and where its plugins came from (loaded now at first, from the cache
// after), the file alone shows what it holds, and a file that is not a
// valid cache is said to be so in words, with the failure status.
#include <gtest/gtest.h>

#include "InspectorHost.h"
#include "TestModules.h"

using namespace inspect_tests;

namespace {

// Matches on the end of the path, because the reports give paths with folders in front and the
// tests know the file name. The result points into the array passed in, so that document has to
// outlive it; nullptr means no entry matched.
const nlohmann::json* ModuleNamed(const nlohmann::json& modules, const std::string& fileName) {
    for (const nlohmann::json& module : modules) {
        std::string path = module.value("path", "");
        // The length test has to come first: with a path shorter than the name, the unsigned
        // subtraction would wrap to a huge offset and compare would throw.
        if (path.size() >= fileName.size() && path.compare(path.size() - fileName.size(), fileName.size(), fileName) == 0) {
            return &module;
        }
    }
    return nullptr;
}

TEST(InspectorCache, ScansWithTheCacheAndShowsTheFile) {
    HostFolder folder;
    folder.AddTestPlugin(L"AVPlugin_Good.dll", testing_support::ModuleWith(2, 5));
    folder.AddModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"sub\\AVPlugin_Refused.dll");
    const std::wstring cache = folder.HostDir() + L"plugins.cache";
    const std::wstring root = folder.HostDir() + L"AVPlugins";

    // No cache file exists yet, so this run has to load the modules itself, and it leaves behind
    // the file that the later steps read.
    InspectorRun cold = folder.Inspect({L"--cache", cache, root, L"--json"});
    EXPECT_EQ(cold.exitCode, 1u) << "a refused module fails the run";
    nlohmann::json first = cold.Json();
    ASSERT_TRUE(first.is_object()) << cold.out << cold.err;
    // The fallback of -1 makes a missing key fail here. The fallbacks below are likewise chosen to
    // differ from the expected value.
    EXPECT_EQ(first.value("plugins", -1), 2);
    const nlohmann::json* good = ModuleNamed(first["modules"], "AVPlugin_Good.dll");
    const nlohmann::json* refused = ModuleNamed(first["modules"], "AVPlugin_Refused.dll");
    ASSERT_NE(good, nullptr);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(good->value("state", ""), "loaded");
    EXPECT_EQ(good->value("source", ""), "loaded now");
    EXPECT_EQ(refused->value("state", ""), "refused");
    EXPECT_FALSE(refused->value("remembered", true));

    // The same command again, now with the cache in place. Both pointers are looked up anew, since
    // the old ones point into the first document.
    nlohmann::json second = folder.Inspect({L"--cache", cache, root, L"--json"}).Json();
    ASSERT_TRUE(second.is_object());
    good = ModuleNamed(second["modules"], "AVPlugin_Good.dll");
    refused = ModuleNamed(second["modules"], "AVPlugin_Refused.dll");
    ASSERT_NE(good, nullptr);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(good->value("state", ""), "deferred");
    EXPECT_EQ(good->value("source", ""), "from the cache, loaded at first use");
    EXPECT_TRUE(refused->value("remembered", false));
    EXPECT_EQ(second.value("plugins", -1), 2);

    // Without a root nothing is scanned, so the refused module does not turn the status into 1 as
    // it did above.
    InspectorRun shown = folder.Inspect({L"--cache", cache, L"--json"});
    EXPECT_EQ(shown.exitCode, 0u);
    nlohmann::json file = shown.Json();
    ASSERT_TRUE(file.is_object()) << shown.out;
    EXPECT_TRUE(file.value("valid", false));
    // The refused module has an entry as well, which is how the second run could remember it.
    ASSERT_EQ(file["modules"].size(), 2u);
    const nlohmann::json* entry = ModuleNamed(file["modules"], "AVPlugin_Good.dll");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value("state", ""), "registered");
    EXPECT_EQ((*entry)["records"].size(), 2u);
    EXPECT_EQ((*entry)["records"][1].value("name", ""), "Plugin5.1");

    InspectorRun text = folder.Inspect({L"--cache", cache});
    EXPECT_NE(text.out.find("Plugin5.0"), std::string::npos) << text.out;

    const std::wstring bad = folder.AddFile(L"bad.cache", "AVPC and then nothing of a cache at all");
    InspectorRun invalid = folder.Inspect({L"--cache", bad});
    EXPECT_EQ(invalid.exitCode, 1u);
    EXPECT_NE(invalid.out.find("is not valid: "), std::string::npos) << invalid.out;
    nlohmann::json invalidJson = folder.Inspect({L"--cache", bad, L"--json"}).Json();
    EXPECT_FALSE(invalidJson.value("valid", true));
    EXPECT_FALSE(invalidJson.value("reason", "").empty());

    EXPECT_EQ(folder.Inspect({L"--cache", cache, L"--check"}).exitCode, 2u) << "--cache does not go with --check";
}

}  // namespace

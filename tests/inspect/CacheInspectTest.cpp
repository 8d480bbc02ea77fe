// avplugin-inspect --refresh-cache and --cache: the refresh scans isolated as
// a host with the cache and loading on first use would, rewriting the file,
// and shows each module's state and where its plugins came from (probed now
// at first, from the cache after); --cache shows what the file holds beside
// whether each module file is still current, without changing the file or
// loading anything; a file that is not a valid cache is said to be so in
// words, with the failure status.
#include <gtest/gtest.h>

#include "InspectorHost.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;

namespace {

// The file's bytes and last-write time, read as another program would.
struct FileSnapshot {
    std::string bytes;
    FILETIME lastWrite = {};
    bool operator==(const FileSnapshot& other) const {
        return bytes == other.bytes && CompareFileTime(&lastWrite, &other.lastWrite) == 0;
    }
};

FileSnapshot Snapshot(const std::wstring& path) {
    FileSnapshot snapshot;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return snapshot;
    GetFileTime(file, nullptr, nullptr, &snapshot.lastWrite);
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) snapshot.bytes.append(buffer, read);
    CloseHandle(file);
    return snapshot;
}

TEST(InspectorCache, RefreshScansIsolatedAndTheViewShowsTheFile) {
    HostFolder folder;
    folder.AddTestPlugin(L"AVPlugin_Good.dll", testing_support::ModuleWith(2, 5));
    folder.AddModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"sub\\AVPlugin_Refused.dll");
    const std::wstring cache = folder.HostDir() + L"plugins.cache";
    const std::wstring root = folder.HostDir() + L"AVPlugins";

    InspectorRun cold = folder.Inspect({L"--refresh-cache", cache, root, L"--json"});
    EXPECT_EQ(cold.exitCode, 1u) << "a refused module fails the run";
    nlohmann::json first = cold.Json();
    ASSERT_TRUE(first.is_object()) << cold.out << cold.err;
    EXPECT_EQ(first.value("plugins", -1), 2);
    const nlohmann::json* good = ModuleNamed(first["modules"], "AVPlugin_Good.dll");
    const nlohmann::json* refused = ModuleNamed(first["modules"], "AVPlugin_Refused.dll");
    ASSERT_NE(good, nullptr);
    ASSERT_NE(refused, nullptr);
    // Isolated: the module was described in the probe, and is loaded only at first use.
    EXPECT_EQ(good->value("state", ""), "deferred");
    EXPECT_TRUE(good->value("probed", false));
    EXPECT_EQ(good->value("source", ""), "probed now, loaded at first use");
    EXPECT_EQ(refused->value("state", ""), "refused");
    EXPECT_EQ(refused->value("source", ""), "none: refused now");
    EXPECT_FALSE(refused->value("remembered", true));

    nlohmann::json second = folder.Inspect({L"--refresh-cache", cache, root, L"--json"}).Json();
    ASSERT_TRUE(second.is_object());
    good = ModuleNamed(second["modules"], "AVPlugin_Good.dll");
    refused = ModuleNamed(second["modules"], "AVPlugin_Refused.dll");
    ASSERT_NE(good, nullptr);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(good->value("state", ""), "deferred");
    EXPECT_EQ(good->value("source", ""), "from the cache, loaded at first use");
    EXPECT_TRUE(refused->value("remembered", false));
    EXPECT_EQ(refused->value("source", ""), "none: refused in an earlier scan");
    EXPECT_EQ(second.value("plugins", -1), 2);

    InspectorRun shown = folder.Inspect({L"--cache", cache, L"--json"});
    EXPECT_EQ(shown.exitCode, 0u);
    nlohmann::json file = shown.Json();
    ASSERT_TRUE(file.is_object()) << shown.out;
    EXPECT_TRUE(file.value("valid", false));
    ASSERT_EQ(file["modules"].size(), 2u);
    const nlohmann::json* entry = ModuleNamed(file["modules"], "AVPlugin_Good.dll");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value("state", ""), "registered");
    ASSERT_EQ((*entry)["records"].size(), 2u);
    EXPECT_EQ((*entry)["records"][1].value("name", ""), "Plugin5.1");

    // The type in hex, as the list view shows it (ModuleWith gives plugin i the type 100 + i).
    InspectorRun text = folder.Inspect({L"--cache", cache});
    EXPECT_TRUE(Contains(text.out, "Plugin5.0 ")) << text.out;
    EXPECT_TRUE(Contains(text.out, " type 0x00000064 flags ")) << text.out;
    EXPECT_TRUE(Contains(text.out, " type 0x00000065 flags ")) << text.out;

    const std::wstring bad = folder.AddFile(L"bad.cache", "AVPC and then nothing of a cache at all");
    InspectorRun invalid = folder.Inspect({L"--cache", bad});
    EXPECT_EQ(invalid.exitCode, 1u);
    EXPECT_NE(invalid.out.find("is not valid: "), std::string::npos) << invalid.out;
    nlohmann::json invalidJson = folder.Inspect({L"--cache", bad, L"--json"}).Json();
    EXPECT_FALSE(invalidJson.value("valid", true));
    EXPECT_FALSE(invalidJson.value("reason", "").empty());
}

TEST(InspectorCache, TheViewAndTheRefreshGoWithTheirOwnOptionsOnly) {
    HostFolder folder;
    const std::wstring cache = folder.HostDir() + L"plugins.cache";
    const std::wstring root = folder.HostDir() + L"AVPlugins";
    struct Case {
        std::vector<std::wstring> args;
        const char* says;
    };
    const Case cases[] = {
        {{L"--cache", cache, root}, "--cache FILE only shows the file and takes no ROOT"},
        {{L"--cache", cache, L"--isolate"}, "--cache goes with --json and --dll only"},
        {{L"--cache", cache, L"--check"}, "--cache goes with --json and --dll only"},
        {{L"--refresh-cache", cache, L"--check", root}, "--refresh-cache goes with ROOT, --isolate, --timeout"},
        {{L"--cache", cache, L"--refresh-cache", cache}, "give one of them"},
    };
    for (const Case& c : cases) {
        InspectorRun run = folder.Inspect(c.args);
        EXPECT_EQ(run.exitCode, 2u) << c.says;
        EXPECT_TRUE(Contains(run.err + run.out, c.says)) << run.err << run.out;
    }
    EXPECT_EQ(GetFileAttributesW(cache.c_str()), INVALID_FILE_ATTRIBUTES) << "a refused command line writes no cache";
}

// A refresh over a warm cache: every module is deferred from its entry and
// counts as registered, so the run passes like the first.
TEST(InspectorCache, RefreshOfAWarmCacheExitsZero) {
    HostFolder folder;
    folder.AddTestPlugin(L"AVPlugin_One.dll", testing_support::ModuleWith(1, 11));
    folder.AddTestPlugin(L"Sub\\AVPlugin_Two.dll", testing_support::ModuleWith(2, 12));
    const std::wstring cache = folder.HostDir() + L"plugins.cache";
    const std::wstring root = folder.HostDir() + L"AVPlugins";

    InspectorRun cold = folder.Inspect({L"--refresh-cache", cache, root});
    EXPECT_EQ(cold.exitCode, 0u) << cold.out << cold.err;
    InspectorRun warm = folder.Inspect({L"--refresh-cache", cache, root, L"--json"});
    EXPECT_EQ(warm.exitCode, 0u) << warm.out << warm.err;
    nlohmann::json d = warm.Json();
    ASSERT_TRUE(d.is_object()) << warm.out;
    ASSERT_EQ(d["modules"].size(), 2u);
    for (const nlohmann::json& module : d["modules"]) {
        EXPECT_EQ(module.value("state", ""), "deferred") << module.dump();
        EXPECT_TRUE(module.value("remembered", false)) << module.dump();
    }
    EXPECT_EQ(d.value("plugins", -1), 3);
}

// The view reads the file and nothing else: the file stays byte for byte
// and time for time as it was, no module is loaded, and each entry says
// whether its module file is still the one it describes.
TEST(InspectorCache, TheViewLeavesTheFileAsItWasAndLoadsNothing) {
    HostFolder folder;
    folder.AddTestPlugin(L"AVPlugin_Kept.dll", testing_support::ModuleWith(1, 21));
    const std::wstring changed = folder.AddTestPlugin(L"AVPlugin_Changed.dll", testing_support::ModuleWith(1, 22));
    const std::wstring removed = folder.AddTestPlugin(L"Sub\\AVPlugin_Removed.dll", testing_support::ModuleWith(1, 23));
    const std::wstring cache = folder.HostDir() + L"plugins.cache";
    ASSERT_EQ(folder.Inspect({L"--refresh-cache", cache}).exitCode, 0u);

    // A file of another size under the changed name, and none under the removed one.
    {
        HANDLE file = CreateFileW(changed.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const char more[] = "more bytes than the cache remembers";
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, more, sizeof more - 1, &written, nullptr));
        CloseHandle(file);
    }
    ASSERT_TRUE(DeleteFileW(removed.c_str()));
    const FileSnapshot before = Snapshot(cache);
    ASSERT_FALSE(before.bytes.empty());

    InspectorRun shown = folder.Inspect({L"--cache", cache, L"--json"});
    EXPECT_EQ(shown.exitCode, 0u) << shown.out << shown.err;
    EXPECT_TRUE(Snapshot(cache) == before) << "the view changed the file it shows";
    EXPECT_TRUE(folder.Journal().empty()) << "the view loaded a module";
    nlohmann::json d = shown.Json();
    ASSERT_TRUE(d.is_object()) << shown.out;
    ASSERT_EQ(d["modules"].size(), 3u) << shown.out;
    const nlohmann::json* kept = ModuleNamed(d["modules"], "AVPlugin_Kept.dll");
    const nlohmann::json* grown = ModuleNamed(d["modules"], "AVPlugin_Changed.dll");
    const nlohmann::json* gone = ModuleNamed(d["modules"], "AVPlugin_Removed.dll");
    ASSERT_TRUE(kept != nullptr && grown != nullptr && gone != nullptr) << shown.out;
    EXPECT_EQ(kept->value("onDisk", ""), "current");
    EXPECT_EQ(grown->value("onDisk", ""), "changed");
    EXPECT_EQ(gone->value("onDisk", ""), "missing");

    InspectorRun text = folder.Inspect({L"--cache", cache});
    EXPECT_TRUE(Snapshot(cache) == before);
    EXPECT_TRUE(folder.Journal().empty());
    const std::string lines = PlainLines(text.out);
    EXPECT_TRUE(Contains(lines, "; file on disk: current\n")) << lines;
    EXPECT_TRUE(Contains(lines, "; file on disk: changed\n")) << lines;
    EXPECT_TRUE(Contains(lines, "; file on disk: missing\n")) << lines;
}

// Refused, crashed and hung read alike, in the refresh and in the view: "now"
// in the scan that met them, "in an earlier scan" once remembered.
TEST(InspectorCache, EveryRememberedStateReadsAlike) {
    HostFolder folder;
    TcModuleConfig crashing = OnePlugin(L"Crashing", 31);
    crashing.countFault = TC_FAULT_ACCESS_VIOLATION;
    TcModuleConfig hanging = OnePlugin(L"Hanging", 32);
    hanging.countFault = TC_FAULT_HANG;
    folder.AddTestPlugin(L"AVPlugin_Crashing.dll", crashing);
    folder.AddTestPlugin(L"AVPlugin_Hanging.dll", hanging);
    folder.AddModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"AVPlugin_Refused.dll");
    const std::wstring cache = folder.HostDir() + L"plugins.cache";

    struct Case {
        const char* file;
        const char* state;
    };
    const Case cases[] = {{"AVPlugin_Crashing.dll", "crashed"}, {"AVPlugin_Hanging.dll", "hung"}, {"AVPlugin_Refused.dll", "refused"}};
    for (const char* when : {" now", " in an earlier scan"}) {
        InspectorRun run = folder.Inspect({L"--refresh-cache", cache, L"--timeout", L"1", L"--json"});
        EXPECT_EQ(run.exitCode, 3u) << "a module that crashed or hung the probe" << run.out << run.err;
        nlohmann::json d = run.Json();
        ASSERT_TRUE(d.is_object()) << run.out << run.err;
        for (const Case& c : cases) {
            const nlohmann::json* module = ModuleNamed(d["modules"], c.file);
            ASSERT_NE(module, nullptr) << c.file << run.out;
            EXPECT_EQ(module->value("state", ""), c.state) << c.file;
            EXPECT_EQ(module->value("plugins", -1), 0) << c.file;
            EXPECT_EQ(module->value("source", ""), std::string("none: ") + c.state + when) << c.file;
        }
    }
    const std::string text = PlainLines(folder.Inspect({L"--cache", cache}).out);
    for (const Case& c : cases) {
        EXPECT_TRUE(Contains(text, std::string("\n  ") + c.state + "  ")) << c.file << text;
        EXPECT_TRUE(Contains(text, std::string("\n    ") + c.state + " in an earlier scan, detail 0x")) << text;
    }
}

}  // namespace

// Near misses: files a user may have meant as plugin modules that the
// manager never offers. They are listed as notes and never fail the run.
#include <gtest/gtest.h>

#include "InspectedModules.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;

namespace {

TEST(Inspector, NearMissesAreNotesAndTheRunStillPasses) {
    HostFolder host;
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    // A plugin module without the prefix, in the root and in a subfolder.
    host.AddModule(AVPM_TEST_PLUGIN_DLL, L"Echo.dll");
    host.AddModule(AVPM_TEST_PLUGIN_DLL, L"Sub\\Reverb.dll");
    // Named like a module, another extension.
    host.AddModule(AVPM_TEST_PLUGIN_DLL, L"AVPlugin_Delay.dll.off");
    // Two and three folders down.
    host.AddModule(AVPM_TEST_PLUGIN_DLL, L"Sub\\Deep\\AVPlugin_Chorus.dll");
    host.AddModule(AVPM_TEST_PLUGIN_DLL, L"Sub\\Deep\\Deeper\\Flanger.dll");
    // Not near misses: a DLL that is no plugin module, a deep file that is not a module, a folder named like one.
    host.AddModule(AVPM_CONTROL_DLL, L"Helper.dll");
    host.AddFile(L"Sub\\Deep\\readme.txt", "notes");
    host.AddFolder(L"Sub\\AVPlugin_Folder");

    InspectorRun run = host.Inspect({L"--json"});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out;
    EXPECT_EQ(d["passed"], true);
    EXPECT_EQ(d["modules"].size(), 1u) << "none of them was offered to the manager";

    std::map<std::string, std::string> kinds;  // relative path -> kind
    for (const nlohmann::json& note : d["notes"]) {
        std::string path = note["path"].get<std::string>();
        kinds[path.substr(Utf8(host.PluginPath(L"")).size())] = note["kind"].get<std::string>();
    }
    std::map<std::string, std::string> expected = {{"Echo.dll", "no-prefix"},
                                                   {"Sub\\Reverb.dll", "no-prefix"},
                                                   {"AVPlugin_Delay.dll.off", "other-extension"},
                                                   {"Sub\\Deep\\AVPlugin_Chorus.dll", "too-deep"},
                                                   {"Sub\\Deep\\Deeper\\Flanger.dll", "too-deep"}};
    EXPECT_EQ(kinds, expected) << d["notes"].dump(2);

    InspectorRun text = host.Inspect({});
    EXPECT_EQ(text.exitCode, 0u);
    for (const char* expectedText :
         {"Notes: 5 (not counted as failures)",
          "NOTE     Echo.dll exports ZKAVPluginGetCount and ZKAVPluginGetInfo, but the manager offers only files named "
          "AVPlugin_*.dll; rename it to AVPlugin_Echo.dll",
          "NOTE     AVPlugin_Delay.dll.off is named like a plugin module but does not end in .dll, so the manager never "
          "offers it; rename it to AVPlugin_Delay.dll if it is one",
          "NOTE     Sub\\Deep\\AVPlugin_Chorus.dll is 2 folders below the root, and the manager looks only in the root "
          "and its immediate subfolders; move it to Sub\\",
          "Result: OK"}) {
        EXPECT_TRUE(Contains(text.out, expectedText)) << expectedText << " missing from:\n" << text.out;
    }
}

}  // namespace

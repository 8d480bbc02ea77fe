// One module or one plugin in detail: a module file given as ROOT is scanned
// in a folder of its own and each of its plugins shown with every field;
// --plugin limits the report to one plugin, named by identifier or name.
#include <gtest/gtest.h>

#include "InspectedModules.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;
using testing_support::ModuleWith;

namespace {

// The detail view's fields for the sample plugins, as a person reads them.
const std::vector<std::string> kGainDetail = {
    "Plugin #1: PCM Gain",
    "  Identifier:     {6A1F3C52-8E0B-4D0A-9B7E-21C4F1D0A002}",
    "  Name:           PCM Gain",
    "  Type:           1414284865 = 0x544C4641 = 'AFLT'",
    "  Flags:          0x00000010 AVPF_MULTI_INSTANCE",
    "  Instance rule:  multi-instance: any number of instances may be live at once",
    "Filters\\AVPlugin_PcmFilters.dll (plugin index 0 of the module)",
    "  Reserved:       0x00000000 0x00000000",
    "  Check:          pass - 3 instances live at once"};
// Each entry is looked for as a piece of the output, so the module line can start at AVPlugins and
// leave out the test's own folder in front of it. The type's letters are its bytes from the lowest
// up: 0x43525341 holds 41 53 52 43, which reads 'ASRC'.
const std::vector<std::string> kToneDetail = {
    "Plugin #0: Test Tone",
    "  Identifier:     {6A1F3C52-8E0B-4D0A-9B7E-21C4F1D0A001}",
    "  Name:           Test Tone",
    "  Type:           1129468737 = 0x43525341 = 'ASRC'",
    "  Flags:          0x00000000 (none)",
    "  Instance rule:  single-instance: one live instance at a time; CreatePlugin gives E_FAIL until it is released",
    "AVPlugins\\AVPlugin_ToneSource.dll (plugin index 0 of the module)",
    "  Check:          pass - one instance at a time"};

class SampleHost : public testing::Test {
protected:
    // The layout fixes the numbers the tests expect. The tone module lies in the root and comes
    // first as plugin #0; the filters lie in a subfolder, so PCM Gain is #1 in the report while
    // its index within its own module is 0.
    SampleHost() {
        host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
        host.AddModule(AVPM_PCM_FILTERS_DLL, L"Filters\\" AVPM_PCM_FILTERS_DLL);
    }
    HostFolder host;
};

// By name (without regard to case) and by identifier (with or without braces), in-process and isolated.
struct Selector {
    const char* what;
    const wchar_t* text;
    bool isolate;
    // Points at one of the constants above, so two selectors that mean the same plugin are held to
    // the same text.
    const std::vector<std::string>* detail;
    const char* other;  // a plugin name the report must leave out
};

// SampleHost is a testing::Test already, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PluginOption : public SampleHost, public testing::WithParamInterface<Selector> {};

TEST_P(PluginOption, ShowsThatPluginWithEveryFieldAndOnlyIt) {
    std::vector<std::wstring> args = {L"--check", L"--plugin", GetParam().text};
    if (GetParam().isolate) args.push_back(L"--isolate");
    InspectorRun run = host.Inspect(args);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    for (const std::string& line : *GetParam().detail) {
        EXPECT_TRUE(Contains(run.out, line)) << line << " missing from:\n" << run.out;
    }
    EXPECT_FALSE(Contains(run.out, GetParam().other)) << "only the plugin asked for:\n" << run.out;
    // PCM Peak Meter lives in the same module as PCM Gain, so for the gain cases this shows that
    // the report is narrowed to the plugin and not merely to its module.
    EXPECT_FALSE(Contains(run.out, "PCM Peak Meter")) << run.out;
    EXPECT_TRUE(Contains(run.out, "(1 other module not shown)")) << run.out;

    // The same arguments run again with --json added, so both forms of the report are held to one
    // selection, in the same process mode.
    args.push_back(L"--json");
    nlohmann::json d = host.Inspect(args).Json();
    ASSERT_TRUE(d.is_object());
    ASSERT_EQ(d["plugins"].size(), 1u);
    // The index keeps its value from the scan of the folder: for PCM Gain it is 1 although the
    // array holds a single entry, so focus has to be compared with the entry's index field and not
    // with its position.
    EXPECT_EQ(d["focus"], d["plugins"][0]["index"]);
    EXPECT_EQ(d["checks"].size(), 1u);
    EXPECT_EQ(d["modules"].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Inspector, PluginOption,
    testing::Values(Selector{"ByName", L"pcm gain", false, &kGainDetail, "Test Tone"},
                    Selector{"ByIdentifier", L"6a1f3c52-8e0b-4d0a-9b7e-21c4f1d0a002", false, &kGainDetail, "Test Tone"},
                    Selector{"ByIdentifierIsolated", L"{6A1F3C52-8E0B-4D0A-9B7E-21C4F1D0A001}", true, &kToneDetail,
                             "PCM Gain"}),
    CaseName);

TEST_F(SampleHost, JsonOfOnePluginCarriesTheDecodedFields) {
    nlohmann::json d = host.Inspect({L"--json", L"--plugin", L"PCM Gain"}).Json();
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["focus"], 1);
    EXPECT_EQ(d["plugins"][0]["typeText"], "AFLT");
    EXPECT_EQ(d["plugins"][0]["flagsText"], "0x00000010 AVPF_MULTI_INSTANCE");
    EXPECT_EQ(d["plugins"][0]["instanceRule"], "multi-instance: any number of instances may be live at once");
}

// The same folder gets two verdicts: 1 for the whole, because the text file counts as a refused
// module, and 0 once --plugin narrows the run to a plugin from a good module.
TEST_F(SampleHost, PluginOptionJudgesOnlyThatPluginAndItsModule) {
    host.AddFile(L"AVPlugin_Text.dll", "not a module");
    EXPECT_EQ(host.Inspect({}).exitCode, 1u) << "the folder as a whole has a refused module";
    InspectorRun run = host.Inspect({L"--plugin", L"Test Tone"});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_FALSE(Contains(run.out, "AVPlugin_Text.dll")) << run.out;
}

// A selector without a match counts as bad usage, hence status 2. The names to choose from go to
// the error stream, and standard output must stay empty.
TEST_F(SampleHost, PluginOptionThatMatchesNothingNamesThePluginsThereAre) {
    InspectorRun run = host.Inspect({L"--plugin", L"Reverb"});
    EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "no plugin has the identifier or name \"Reverb\"")) << run.err;
    EXPECT_TRUE(Contains(run.err, "Test Tone {6A1F3C52-8E0B-4D0A-9B7E-21C4F1D0A001}")) << run.err;
    EXPECT_EQ(run.out, "");
}

// A module file as ROOT: what the manager does with that one module.
TEST(Inspector, ModuleFileAsRootIsScannedAloneAndShownInDetail) {
    HostFolder host;
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    std::wstring filters = host.AddModule(AVPM_PCM_FILTERS_DLL, L"Filters\\" AVPM_PCM_FILTERS_DLL);
    InspectorRun run = host.Inspect({L"--check", filters});
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Module file:    " + Utf8(filters))) << run.out;
    // With only this module scanned the numbering starts at it, so PCM Gain is #0 here and not #1
    // as in a scan of the whole folder.
    EXPECT_TRUE(Contains(run.out, "Plugin #0: PCM Gain")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Plugin #1: PCM Peak Meter")) << run.out;
    EXPECT_TRUE(Contains(run.out, "  Module:         " + Utf8(filters) + " (plugin index 1 of the module)")) << run.out;
    EXPECT_FALSE(Contains(run.out, "Test Tone")) << "the folder's other modules are not scanned";
    EXPECT_FALSE(Contains(run.out, "NOTE")) << "its name is one the manager takes";

    nlohmann::json d = host.Inspect({L"--json", filters}).Json();
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["moduleFile"], Utf8(filters));
    ASSERT_EQ(d["modules"].size(), 1u);
    EXPECT_EQ(d["modules"][0]["path"], Utf8(filters)) << "the user's file, not the copy that was scanned";
    EXPECT_EQ(d["modules"][0]["status"], "loaded");
}

struct NameCase {
    const char* what;
    const wchar_t* file;
    const wchar_t* scannedAs;  // the name the manager takes, under which the test plugin is configured
    const char* says;
};

class ModuleFileName : public testing::TestWithParam<NameCase> {};

TEST_P(ModuleFileName, ANameTheManagerWouldPassOverIsSaidAndTheModuleStillInspected) {
    HostFolder host;
    TcModuleConfig config = OnePlugin(L"Renamed", 90);
    // AddTestPlugin would file the configuration under the name the module is laid down with. Here
    // the two differ: Echo.dll is laid down but looks itself up as AVPlugin_Echo.dll, so the steps
    // are done one by one.
    TcConfigure(GetParam().scannedAs, &config);
    std::wstring file = host.AddModule(AVPM_TEST_PLUGIN_DLL, GetParam().file);
    InspectorRun run = host.Inspect({L"--json", file});
    // A name the manager would pass over earns a note and no failure, so the status stays 0 and
    // the plugin is still listed.
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out;
    EXPECT_FALSE(PluginEntry(d, "Renamed").is_null()) << run.out;
    ASSERT_EQ(d["notes"].size(), 1u) << run.out;
    EXPECT_EQ(d["notes"][0]["kind"], "not-offered");
    EXPECT_TRUE(Contains(d["notes"][0]["text"].get<std::string>(), GetParam().says)) << d["notes"][0];
}

INSTANTIATE_TEST_SUITE_P(
    Inspector, ModuleFileName,
    testing::Values(NameCase{"NoPrefix", L"Echo.dll", L"AVPlugin_Echo.dll",
                             "Echo.dll does not start with AVPlugin_, so the manager would not pick it up in a folder "
                             "scan; name it AVPlugin_Echo.dll"},
                    NameCase{"OtherExtension", L"AVPlugin_Echo.plugin", L"AVPlugin_Echo.dll",
                             "AVPlugin_Echo.plugin does not end in .dll, so the manager would not pick it up in a "
                             "folder scan; name it AVPlugin_Echo.dll"}),
    CaseName);

TEST(Inspector, ModuleFileAsRootFindsTheDllsItNeedsBesideIt) {
    HostFolder host;
    std::wstring module = host.AddModule(AVPM_NEEDS_DEPENDENCY_PLUGIN_DLL, L"Deps\\" AVPM_NEEDS_DEPENDENCY_PLUGIN_DLL);
    // The dependency goes into Deps next to the module and not beside the inspector, so loading
    // succeeds only if the module's own folder is searched. Both process modes must manage that on
    // the same layout.
    host.AddModule(AVPM_DEPENDENCY_DLL, L"Deps\\" AVPM_DEPENDENCY_DLL);
    for (bool isolate : {false, true}) {
        std::vector<std::wstring> args = {L"--json", module};
        if (isolate) args.push_back(L"--isolate");
        InspectorRun run = host.Inspect(args);
        EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
        EXPECT_EQ(ModuleEntry(run.Json(), AVPM_NEEDS_DEPENDENCY_PLUGIN_DLL)["status"], "loaded") << run.out;
    }
}

}  // namespace

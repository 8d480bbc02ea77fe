// What CI reads: the JUnit report, --version, the JSON document's schema
// version and four-character type, the exit statuses in --help, argument
// errors in the inspector's own words, and the manager's log lines read back
// with the formats the manager writes them with.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "InspectedModules.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;
using testing_support::ModuleWith;

namespace {

// Binary mode keeps carriage returns, which text mode would drop and so hide from the line-feed
// check. A file that cannot be opened gives an empty string, which callers see as a missing
// report.
std::string ReadFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The search moves on by one character, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Builds one module that cannot load, one sound module and one with a crashing and a sound plugin,
// so a single report holds passes, a failure and an error.
TEST(Reports, JunitHasOneCaseForEveryModuleAndCheckWithFailuresAndErrors) {
    HostFolder host;
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    host.AddFile(L"AVPlugin_Bad.dll", "<not a module & never was>");
    TcModuleConfig config = ModuleWith(2, 95);
    // The name holds each character that XML needs escaped in a quoted attribute or in text, apart
    // from the apostrophe. lstrcpynW cuts the name to the array and ends it with a null.
    lstrcpynW(config.plugins[0].name, L"Crash <&> \"Quote\"", TC_NAME_UNITS);
    config.plugins[0].createFault = TC_FAULT_ACCESS_VIOLATION;
    config.recipeCount = 2;
    lstrcpynW(config.plugins[1].name, L"Fine", TC_NAME_UNITS);
    host.AddTestPlugin(L"Sub\\AVPlugin_Two.dll", config);
    std::wstring junit = host.HostDir() + L"report.xml";
    // The crash has to stay out of the inspector's own process, so that plugin #2 and the unload
    // checks still run and the report is written.
    InspectorRun run = host.Inspect({L"--check", L"--isolate", L"--junit", junit});
    // The refused module alone would give 1; the crash takes precedence with 3.
    EXPECT_EQ(run.exitCode, 3u) << run.out << run.err;
    std::string xml = ReadFile(junit);
    ASSERT_FALSE(xml.empty()) << "no report written";
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"avplugin-inspect\"", 0), 0u) << xml;
    // 3 modules, 3 plugin checks, 2 unload checks (the kept modules).
    EXPECT_TRUE(Contains(xml, "<testsuite name=\"avplugin-inspect\" tests=\"8\" failures=\"1\" errors=\"1\">")) << xml;
    EXPECT_EQ(Count(xml, "<testcase "), 8u) << xml;
    // A refused module is a failure, while the crash further down is an error, which gives the one
    // of each in the suite's totals.
    EXPECT_TRUE(Contains(xml, "<testcase classname=\"modules\" name=\"AVPlugin_Bad.dll\">\n      <failure message=\"load-failed: "))
        << xml;
    EXPECT_TRUE(Contains(xml, "<testcase classname=\"checks\" name=\"#1 Crash &lt;&amp;&gt; &quot;Quote&quot; {")) << xml;
    EXPECT_TRUE(Contains(xml, "<error message=\"crashed while its instances were created and released: access violation"))
        << xml;
    EXPECT_TRUE(Contains(xml, "<testcase classname=\"checks\" name=\"#2 Fine {")) << xml;
    // The element closes itself, so it has no failure inside: a plugin that crashed in create does
    // not fail its module's unload check.
    EXPECT_TRUE(Contains(xml, "<testcase classname=\"unload\" name=\"Sub\\AVPlugin_Two.dll\"/>")) << xml;
    EXPECT_FALSE(Contains(xml, "<not a module")) << "nothing unescaped";
    EXPECT_EQ(xml.find('\r'), std::string::npos) << "the file has plain line feeds";
}

// The JSON document is written as a file's content, with plain line feeds.
TEST(Reports, JsonIsWrittenWithPlainLineFeeds) {
    HostFolder host;
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    InspectorRun run = host.Inspect({L"--json"});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    ASSERT_TRUE(run.Json().is_object()) << run.out;
    // Without at least one line feed in the output, the check for carriage returns would also pass
    // on a document written as a single line.
    EXPECT_NE(run.out.find('\n'), std::string::npos);
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
}

// Even a run that ends before any module is looked at leaves a report, with one case marked as an
// error, so CI has a result to show beside the exit status of 2.
TEST(Reports, JunitIsWrittenWhenTheManagerCannotBeLoaded) {
    HostFolder host;
    std::wstring junit = host.HostDir() + L"report.xml";
    InspectorRun run = host.Inspect({L"--dll", host.HostDir() + L"Missing.dll", L"--junit", junit});
    EXPECT_EQ(run.exitCode, 2u);
    std::string xml = ReadFile(junit);
    EXPECT_TRUE(Contains(xml, "tests=\"1\" failures=\"0\" errors=\"1\"")) << xml;
    EXPECT_TRUE(Contains(xml, "Missing.dll: the file does not exist")) << xml;
}

#ifdef AVPM_INSPECT_WRONG_MACHINE_DLL
// A manager of the other architecture: the inspector says which is which and
// which inspector to run, not to pass the path the user just passed.
TEST(Reports, AManagerOfTheOtherArchitectureNamesTheInspectorToUse) {
    HostFolder host;
    std::wstring other = host.PluginPath(L"AVPluginManager.dll");
    // The other architecture's DLL goes into the plugin folder under the manager's usual name, and
    // --dll points there.
    host.AddModule(AVPM_INSPECT_WRONG_MACHINE_DLL, L"AVPluginManager.dll");
#if defined(_WIN64)
    const std::string says = "this inspector is x64 and " + Utf8(other) + " is built for 32-bit x86";
    const char* const advice = "run the x86 inspector, the avplugin-inspect.exe built for 32-bit x86";
#else
    const std::string says = "this inspector is x86 and " + Utf8(other) + " is built for 64-bit x64";
    const char* const advice = "run the x64 inspector, the avplugin-inspect.exe built for 64-bit x64";
#endif
    // A plain run, an isolated run and --version each have to give the same explanation and
    // status.
    for (const std::vector<std::wstring>& args :
         {std::vector<std::wstring>{L"--dll", other}, std::vector<std::wstring>{L"--isolate", L"--dll", other},
          std::vector<std::wstring>{L"--version", L"--dll", other}}) {
        InspectorRun run = host.Inspect(args);
        EXPECT_EQ(run.exitCode, 2u) << run.err;
        EXPECT_TRUE(Contains(run.err, says)) << run.err;
        EXPECT_TRUE(Contains(run.err, advice)) << run.err;
        EXPECT_FALSE(Contains(run.err, "pass the plugin manager's path with --dll PATH")) << run.err;
    }
}
#endif

TEST(Reports, VersionNamesTheInspectorAndTheManager) {
    HostFolder host;
    InspectorRun run = host.Inspect({L"--version"});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    // PlainLines lets the expected text use a bare line feed; rfind at 0 requires the output to
    // begin with these two lines.
    EXPECT_EQ(PlainLines(run.out).rfind("avplugin-inspect 1.0.0\nAVPluginManager.dll ", 0), 0u) << run.out;
    // The file version from the DLL's version resource, then the words its module table reports.
    EXPECT_TRUE(Contains(run.out, "AVPluginManager.dll 1.0.0.0, module version 0x01000001 1 0  ")) << run.out;
    EXPECT_TRUE(Contains(run.out, Utf8(host.HostDir() + AVPM_MANAGER_DLL))) << run.out;

    // The inspector's own version does not depend on the manager, so it is still printed when the
    // manager is missing, and the status of 2 tells of the failure.
    InspectorRun missing = host.Inspect({L"--version", L"--dll", host.HostDir() + L"Missing.dll"});
    EXPECT_EQ(missing.exitCode, 2u);
    EXPECT_EQ(PlainLines(missing.out).rfind("avplugin-inspect 1.0.0\n", 0), 0u) << missing.out;
    EXPECT_TRUE(Contains(missing.err, "does not exist")) << missing.err;
}

TEST(Reports, JsonCarriesItsSchemaVersionAndTheTypeAsFourCharacters) {
    HostFolder host;
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    TcModuleConfig config = OnePlugin(L"Odd Type", 96);
    // The text takes the lowest byte first: 0x41, 0x5C, 0x12, 0x00 becomes A\x5C\x12\x00. The
    // backslash is printable but is escaped too, so it cannot be mistaken for the start of an
    // escape.
    config.plugins[0].type = 0x00125C41u;  // 'A', a backslash, 0x12, 0
    host.AddTestPlugin(L"AVPlugin_Odd.dll", config);
    nlohmann::json d = host.Inspect({L"--json"}).Json();
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["schemaVersion"], 2);
    EXPECT_EQ(PluginEntry(d, "Test Tone")["typeText"], "ASRC");
    // The same value as the text above, read as a number: the bytes 41 53 52 43, lowest first,
    // spell ASRC.
    EXPECT_EQ(PluginEntry(d, "Test Tone")["type"], 0x43525341u);
    EXPECT_EQ(PluginEntry(d, "Odd Type")["typeText"], "A\\x5C\\x12\\x00");
    EXPECT_EQ(PluginEntry(d, "Odd Type")["instanceRule"].get<std::string>().rfind("single-instance", 0), 0u);

    HostFolder empty;
    // An error document carries the schema version too, so a reader can check it before knowing
    // whether the run succeeded.
    nlohmann::json error = empty.Inspect({L"--json", L"--dll", empty.HostDir() + L"Missing.dll"}).Json();
    EXPECT_EQ(error["schemaVersion"], 2);
}

TEST(Reports, HelpListsTheFourExitStatuses) {
    HostFolder host;
    InspectorRun run = host.Inspect({L"--help"});
    EXPECT_EQ(run.exitCode, 0u);
    for (const char* expected : {"  0  passed", "  1  a module was refused (wholly or some of its plugins) or a check failed",
                                 "  2  bad usage, or the plugin manager cannot be loaded", "  3  a plugin crashed or hung",
                                 "--plugin ID|NAME", "--junit FILE", "--version", "--allow-unload-leak",
                                 "accepted with --allow-unload-leak is a warning and still passes"}) {
        EXPECT_TRUE(Contains(run.out, expected)) << expected << " missing from:\n" << run.out;
    }
}

// One bad command line. The field says holds just the part of the message that differs; the test
// adds the fixed beginning and end around it.
struct ArgumentCase {
    const char* what;
    std::vector<std::wstring> args;
    const char* says;
};

class ArgumentError : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentError, ReadsInTheInspectorsOwnWords) {
    HostFolder host;
    InspectorRun run = host.Inspect(GetParam().args);
    EXPECT_EQ(run.exitCode, 2u) << run.err;
    // The whole of the error output is compared, not a part of it, so an extra line or wording
    // from elsewhere fails the test.
    EXPECT_EQ(PlainLines(run.err), std::string("avplugin-inspect: error: ") + GetParam().says +
                           "; run avplugin-inspect --help for the options.\n");
}

// The last two cases show that both --check and --isolate are required: one gives neither, the
// other gives --check alone.
INSTANTIATE_TEST_SUITE_P(
    Inspector, ArgumentError,
    testing::Values(ArgumentCase{"UnknownOption", {L"--bogus"}, "there is no option --bogus"},
                    ArgumentCase{"SecondRoot", {L"a", L"b"}, "only one ROOT can be given, and b is a second one"},
                    ArgumentCase{"NoValue", {L"--plugin"}, "--plugin needs a value after it"},
                    ArgumentCase{"TimeoutNotANumber", {L"--timeout", L"soon"},
                                 "--timeout takes a whole number of seconds from 1 to 86400, not \"soon\""},
                    ArgumentCase{"CyclesWithoutIsolatedCheck", {L"--unload-cycles", L"5"},
                                 "--unload-cycles applies only with --check --isolate"},
                    ArgumentCase{"LeakAllowedWithoutIsolatedCheck", {L"--check", L"--allow-unload-leak"},
                                 "--allow-unload-leak applies only with --check --isolate"}),
    CaseName);

// The inspector reads the manager's lines with the manager's own formats: a
// plugin whose name holds the text that follows it in the line is still
// traced to its module, and the line itself is the promised text.
TEST(Reports, LogLinesAreReadWithTheFormatsTheManagerWritesThemWith) {
    HostFolder host;
    // The plugin's name contains the separator that comes before the path in the log line. Cutting
    // at the first ",DllPath = " would give the name Tricky and a path starting with C:\Other.dll.
    TcModuleConfig config = OnePlugin(L"Tricky,DllPath = C:\\Other.dll", 97);
    host.AddTestPlugin(L"AVPlugin_Tricky.dll", config);
    InspectorRun run = host.Inspect({L"--json", L"--log"});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object());
    std::string path = Utf8(host.PluginPath(L"AVPlugin_Tricky.dll"));
    nlohmann::json plugin = PluginEntry(d, "Tricky,DllPath = C:\\Other.dll");
    // The module has to be the real file, not the path written inside the name.
    EXPECT_EQ(plugin["module"], path) << run.out;
    EXPECT_EQ(plugin["moduleIndex"], 0);
    std::vector<std::string> log = d["log"].get<std::vector<std::string>>();
    // std::find compares whole entries, so each log line has to match exactly, including its final
    // full stop.
    EXPECT_NE(std::find(log.begin(), log.end(), "TryLoadPluginDll,PluginDll = " + path + "."), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "GetAVPluginInfo 0 success,name = Tricky,DllPath = C:\\Other.dll,DllPath = " + path + "."),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "TryLoadPluginDll Successed,DllPath = " + path + "."), log.end());
}

}  // namespace

// The inspector's verdicts: exit status 2 with one line that says what to do
// for bad usage and a manager that cannot be loaded; exit status 1 with the
// reason in a person's words for every kind of refused module and failed
// check; 0 when everything was found and checked. (3, a plugin that crashed
// or hung: IsolationTest and CauseTest.)
#include <gtest/gtest.h>

#include <functional>

#include "InspectedModules.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;
using testing_support::ModuleWith;

namespace {

// ---- Exit status 2: the inspector cannot do its work. ----

struct UnusableCase {
    const char* what;
    // A function and not a ready list, because some arguments are paths inside the HostFolder,
    // which exists only once the test body runs.
    std::function<std::vector<std::wstring>(HostFolder&)> args;
    const char* says;    // what is wrong
    const char* advice;  // what to do
};

class Unusable : public testing::TestWithParam<UnusableCase> {};

// A good module is laid down first, so an empty standard output means that the inspector held back
// its report and not that there was nothing to find. Counting exactly one newline in the error
// text keeps the message to a single finished line.
TEST_P(Unusable, ExitsWith2AndOneLineThatSaysWhatToDo) {
    HostFolder host;
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    InspectorRun run = host.Inspect(GetParam().args(host));
    EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, GetParam().says)) << run.err;
    EXPECT_TRUE(Contains(run.err, GetParam().advice)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "") << "nothing is reported as if it had been inspected";
}

// The usage cases expect a pointer to --help, while the manager cases expect --dll PATH, the
// option that mends them. "5s" shows that a number followed by a unit is turned down.
// NotTheManager uses the control DLL, which HostFolder puts beside the inspector: it is there and
// can be loaded, so the complaint must be about the export it lacks.
INSTANTIATE_TEST_SUITE_P(
    Inspector, Unusable,
    testing::Values(
        UnusableCase{"UnknownOption", [](HostFolder&) { return std::vector<std::wstring>{L"--bogus"}; }, "--bogus",
                     "--help"},
        UnusableCase{"DllOptionWithoutPath", [](HostFolder&) { return std::vector<std::wstring>{L"--dll"}; }, "--dll",
                     "--help"},
        UnusableCase{"TwoRoots", [](HostFolder& h) { return std::vector<std::wstring>{h.PluginPath(L""), L"x"}; },
                     "x is a second one", "--help"},
        UnusableCase{"TimeoutNotANumber",
                     [](HostFolder&) { return std::vector<std::wstring>{L"--timeout", L"5s"}; }, "--timeout", "--help"},
        UnusableCase{"ZeroTimeout",
                     [](HostFolder&) { return std::vector<std::wstring>{L"--isolate", L"--timeout", L"0"}; },
                     "--timeout", "--help"},
        UnusableCase{"RootMissing",
                     [](HostFolder& h) { return std::vector<std::wstring>{h.PluginPath(L"Nowhere")}; },
                     "Nowhere does not exist", "pass the folder that holds the AVPlugin_*.dll modules, or one module file"},
        UnusableCase{"ManagerFileMissing",
                     [](HostFolder& h) { return std::vector<std::wstring>{L"--dll", h.HostDir() + L"Missing.dll"}; },
                     "Missing.dll: the file does not exist", "--dll PATH"},
        UnusableCase{"ManagerMissesADependency",
                     [](HostFolder& h) {
                         // Any DLL will do as the one to load; this one needs a DLL the folder lacks.
                         return std::vector<std::wstring>{
                             L"--dll", h.AddModule(AVPM_NEEDS_DEPENDENCY_PLUGIN_DLL, L"Other\\Manager.dll")};
                     },
                     "a DLL it depends on cannot be found: AVTestDependency.dll", "--dll PATH"},
        UnusableCase{"NotTheManager",
                     [](HostFolder& h) { return std::vector<std::wstring>{L"--dll", h.HostDir() + AVPM_CONTROL_DLL}; },
                     "has no ZKDll export: it is not the plugin manager module", "--dll PATH"}),
    CaseName);

// With --json the failure goes to standard output as well, unlike in the cases above, where that
// stream has to be empty. A caller that parses the output thus gets an object with passed and
// error even when nothing could be inspected.
TEST(Inspector, UnusableWithJsonStillPrintsADocument) {
    HostFolder host;
    InspectorRun run = host.Inspect({L"--json", L"--dll", host.HostDir() + L"Missing.dll"});
    EXPECT_EQ(run.exitCode, 2u);
    nlohmann::json document = run.Json();
    ASSERT_TRUE(document.is_object()) << run.out;
    EXPECT_EQ(document["passed"], false);
    EXPECT_TRUE(Contains(document["error"].get<std::string>(), "does not exist"));
}

// ---- Exit status 1: a refused module. ----

struct RefusalCase {
    const char* what;
    // Runs against the test's own folder, and the name it returns is what the test uses to find
    // the module's entry in the report.
    std::function<std::wstring(HostFolder&)> lay;  // puts one bad module into AVPlugins\, returns its file name
    const char* status;                            // the module's status: "refused", or "partly" when it was kept
    const char* kind;
    LONG error;               // the loader's error code, or 0 where there is none to check
    const char* reasonHas;
    const char* reasonLacks;  // a misleading reading the explanation must avoid, or ""
};

// In the inspector's process, and with --isolate, where the manager's probe
// describes the module and its verdict is explained the same way.
class Refusal : public testing::TestWithParam<std::tuple<RefusalCase, bool>> {};

// Every case lays one bad module beside the tone module. The run as a whole must fail with 1, the
// good module's plugin must still be listed, and the bad one must carry exactly one problem with a
// kind, a reason and some advice.
TEST_P(Refusal, IsExplainedAndTheOtherModulesStillCount) {
    const RefusalCase& c = std::get<0>(GetParam());
    bool isolate = std::get<1>(GetParam());
    HostFolder host;
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    std::wstring bad = c.lay(host);
    std::vector<std::wstring> args = {L"--json"};
    if (isolate) args.push_back(L"--isolate");
    InspectorRun run = host.Inspect(args);
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    nlohmann::json document = run.Json();
    ASSERT_TRUE(document.is_object()) << run.out;
    EXPECT_EQ(document["passed"], false);
    EXPECT_FALSE(PluginEntry(document, "Test Tone").is_null()) << "the good module is listed all the same";

    nlohmann::json module = ModuleEntry(document, bad);
    ASSERT_FALSE(module.is_null()) << run.out;
    EXPECT_EQ(module["status"], c.status);
    ASSERT_EQ(module["problems"].size(), 1u) << module.dump();
    const nlohmann::json& problem = module["problems"][0];
    EXPECT_EQ(problem["kind"], c.kind);
    std::string reason = problem["reason"].get<std::string>();
    EXPECT_TRUE(Contains(reason, c.reasonHas)) << reason;
    // The empty string occurs in every text, so looking for it would fail each case that has no
    // misleading words to rule out.
    if (*c.reasonLacks != '\0') {
        EXPECT_FALSE(Contains(reason, c.reasonLacks)) << reason;
    }
    EXPECT_FALSE(problem["advice"].get<std::string>().empty());
    // With --isolate the manager's probe said why in its own words too, unless
    // the inspector's probe named the record that was refused.
    std::string kind = problem["kind"].get<std::string>();
    // Three kinds concern a single record and are named by the inspector's probe, so they carry no
    // probeReason even with --isolate. For the other kinds the field must be there when isolated,
    // and in-process it must be absent throughout.
    if (isolate && kind != "null-function" && kind != "name-not-terminated" && kind != "info-failed") {
        ASSERT_TRUE(problem.contains("probeReason")) << problem.dump();
        // The manager's sentence, then its detail code.
        EXPECT_TRUE(Contains(problem["probeReason"].get<std::string>(), ". (0x")) << problem.dump();
    } else {
        EXPECT_FALSE(problem.contains("probeReason")) << problem.dump();
    }
    // A zero in the table means that no loader code is compared, not that the report has to say 0.
    if (c.error != 0) {
        EXPECT_EQ(problem["error"], c.error);
    }
}

// A module the manager keeps loaded but whose every record it refused offers
// nothing: it is reported and counted as refused, with what happened.
TEST(Inspector, AModuleWhoseEveryRecordIsRefusedIsCountedAsRefused) {
    HostFolder host;
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    // Two records, each spoiled in its own way, one by a null function and one by a name without
    // an end. No usable record is left, which sets this apart from a module that is partly kept.
    TcModuleConfig config = ModuleWith(2, 41);
    config.plugins[0].nullFunction = TC_FN_Method3;
    config.plugins[1].unterminatedName = 1;
    host.AddTestPlugin(L"AVPlugin_AllBad.dll", config);
    InspectorRun run = host.Inspect({});
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    // The tone module and AVPlugin_AllBad.dll make two found. The second counts as refused and not
    // as loaded, so the line reads 1 loaded and 1 refused.
    for (const char* expected : {"Modules: 2 found, 1 loaded, 1 refused\n",
                                 "  REFUSED  AVPlugin_AllBad.dll  (refused: every record was invalid)\n",
                                 "1 module refused"}) {
        EXPECT_TRUE(Contains(PlainLines(run.out), expected)) << expected << " missing from:\n" << run.out;
    }
    EXPECT_FALSE(Contains(run.out, "PARTLY")) << run.out;
    EXPECT_FALSE(Contains(run.out, "(0 plugins)")) << run.out;
}

// Builds the lay step for cases that differ only in the configuration. The change and the count
// are captured by value, because the returned function runs long after this call has ended.
// Records start out as ModuleWith makes them, so whatever the change leaves alone stays as it was.
std::function<std::wstring(HostFolder&)> TestPluginWith(std::function<void(TcModuleConfig&)> change, int count = 1) {
    return [change, count](HostFolder& host) {
        TcModuleConfig config = ModuleWith(count, 40);
        change(config);
        host.AddTestPlugin(L"AVPlugin_Broken.dll", config);
        return std::wstring(L"AVPlugin_Broken.dll");
    };
}

// A function rather than a list in the macro, so that a case can be appended under a build
// condition. In InfoFailsForIndex1 the mask 2 is binary 10, which has only bit 1 set: of the two
// records the one at index 1 fails and the one at index 0 is kept, hence "partly". The other cases
// leave no plugin and end as "refused".
std::vector<RefusalCase> RefusalCases() {
    std::vector<RefusalCase> cases = {
        RefusalCase{"TextFileNamedLikeAModule",
                    [](HostFolder& h) {
                        h.AddFile(L"AVPlugin_Bad.dll", "This is a text file, not a plugin.\r\n");
                        return std::wstring(L"AVPlugin_Bad.dll");
                    },
                    "refused", "load-failed", ERROR_BAD_EXE_FORMAT, "not a Windows DLL", ""},
        RefusalCase{"FolderNamedLikeAModule",
                    [](HostFolder& h) {
                        // A folder whose name fits the module pattern must be reported as a
                        // refused module and not silently passed over. The table gives 0 as its
                        // error, so no loader code is compared.
                        h.AddFolder(L"AVPlugin_Folder.dll");
                        return std::wstring(L"AVPlugin_Folder.dll");
                    },
                    "refused", "load-failed", 0, "a folder named like a plugin module", ""},
        RefusalCase{"DependencyMissing",
                    [](HostFolder& h) {
                        // The DLL it needs is left out on purpose. Windows gives
                        // ERROR_MOD_NOT_FOUND both for a missing file and for a missing
                        // dependency, so the reason has to name the dependency and must not claim
                        // that the module itself disappeared.
                        h.AddModule(AVPM_NEEDS_DEPENDENCY_PLUGIN_DLL, AVPM_NEEDS_DEPENDENCY_PLUGIN_DLL);
                        return std::wstring(AVPM_NEEDS_DEPENDENCY_PLUGIN_DLL);
                    },
                    "refused", "missing-dependency", ERROR_MOD_NOT_FOUND,
                    "a DLL it depends on cannot be found: AVTestDependency.dll", "disappeared"},
        RefusalCase{"DllMainFails",
                    [](HostFolder& h) {
                        h.AddModule(AVPM_DLLMAIN_FAILS_PLUGIN_DLL, AVPM_DLLMAIN_FAILS_PLUGIN_DLL);
                        return std::wstring(AVPM_DLLMAIN_FAILS_PLUGIN_DLL);
                    },
                    "refused", "init-failed", ERROR_DLL_INIT_FAILED, "DllMain", ""},
        RefusalCase{"OneExportOnly",
                    [](HostFolder& h) {
                        // The module has one of the two exports. The reason may name only the one
                        // that is absent, which is why ZKAVPluginGetCount is listed as text that
                        // must not appear.
                        h.AddModule(AVPM_ONE_EXPORT_PLUGIN_DLL, AVPM_ONE_EXPORT_PLUGIN_DLL);
                        return std::wstring(AVPM_ONE_EXPORT_PLUGIN_DLL);
                    },
                    "refused", "missing-export", 0, "it does not export ZKAVPluginGetInfo", "ZKAVPluginGetCount"},
        RefusalCase{"CountIsZero", TestPluginWith([](TcModuleConfig& c) { c.count = 0; }), "refused", "count-failed",
                    0, "ZKAVPluginGetCount", ""},
        RefusalCase{"CountFails", TestPluginWith([](TcModuleConfig& c) { c.countResult = E_FAIL; }), "refused",
                    "count-failed", 0, "ZKAVPluginGetCount", ""},
        RefusalCase{"InfoFailsForIndex1", TestPluginWith([](TcModuleConfig& c) { c.infoFailMask = 2; }, 2), "partly",
                    "info-failed", 0, "index 1", ""},
        RefusalCase{"RecordWithoutDestroy",
                    TestPluginWith([](TcModuleConfig& c) { c.plugins[0].nullFunction = TC_FN_DESTROY; }), "refused",
                    "null-function", 0, "index 0 has a null function", ""},
        RefusalCase{"NameWithoutTerminator",
                    TestPluginWith([](TcModuleConfig& c) { c.plugins[0].unterminatedName = 1; }), "refused",
                    "name-not-terminated", 0, "64 units", ""}};
#ifdef AVPM_INSPECT_WRONG_MACHINE_DLL
    // The other architecture's module of the reliability tests, when this build makes it.
#if defined(_WIN64)
    const char* const otherName = "BuiltFor32Bit";
    // The words depend on the build under test: a 64-bit build is given the 32-bit module and the
    // other way round, so the message always names the foreign machine first and then the one this
    // manager loads.
    const char* const otherWords = "built for 32-bit x86; this manager loads x64 modules only";
#else
    const char* const otherName = "BuiltFor64Bit";
    const char* const otherWords = "built for 64-bit x64; this manager loads 32-bit x86 modules only";
#endif
    // A module for another machine is a sound file, so the explanation must not call it damaged.
    cases.push_back(RefusalCase{otherName,
                    [](HostFolder& h) {
                        h.AddModule(AVPM_INSPECT_WRONG_MACHINE_DLL, L"AVPlugin_Wide.dll");
                        return std::wstring(L"AVPlugin_Wide.dll");
                    },
                    "refused", "load-failed", 0, otherWords, "damaged"});
#endif
    return cases;
}

// Each case runs twice, in-process and isolated. The suffix keeps the names of the two runs apart,
// since GoogleTest needs a unique name for every instance of a suite.
INSTANTIATE_TEST_SUITE_P(Inspector, Refusal, testing::Combine(testing::ValuesIn(RefusalCases()), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<RefusalCase, bool>>& param) {
                             return std::string(std::get<0>(param.param).what) +
                                    (std::get<1>(param.param) ? "_Isolated" : "_InProcess");
                         });

// ---- Exit status 1: no plugin found. ----

struct NothingFoundCase {
    const char* what;
    std::function<void(HostFolder&)> lay;
};

class NothingFound : public testing::TestWithParam<std::tuple<NothingFoundCase, bool>> {};

// Runs the same folder twice, first for the text and then with --json added, so that the two forms
// cannot disagree about the verdict. A folder without any plugin has to end with status 1, with or
// without --check.
TEST_P(NothingFound, IsNoPassInTextOrInJson) {
    HostFolder host;
    std::get<0>(GetParam()).lay(host);
    std::vector<std::wstring> args;
    if (std::get<1>(GetParam())) args.push_back(L"--check");
    InspectorRun text = host.Inspect(args);
    EXPECT_EQ(text.exitCode, 1u) << text.out << text.err;
    EXPECT_FALSE(Contains(text.out, "Result: OK")) << text.out;
    args.push_back(L"--json");
    InspectorRun json = host.Inspect(args);
    EXPECT_EQ(json.exitCode, 1u) << json.out << json.err;
    nlohmann::json document = json.Json();
    ASSERT_TRUE(document.is_object()) << json.out;
    EXPECT_EQ(document["passed"], false);
    EXPECT_TRUE(document["plugins"].empty()) << json.out;
}

// Two layouts times two modes give four tests. The empty folder has no module at all and the other
// has only a refused one; both must leave the plugin list empty.
INSTANTIATE_TEST_SUITE_P(
    Inspector, NothingFound,
    testing::Combine(testing::Values(NothingFoundCase{"EmptyFolder", [](HostFolder&) {}},
                                     NothingFoundCase{"OnlyModuleRefused",
                                                      [](HostFolder& h) {
                                                          h.AddFile(L"AVPlugin_Bad.dll", "Not a plugin.\r\n");
                                                      }}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<NothingFoundCase, bool>>& param) {
        return std::string(std::get<0>(param.param).what) + (std::get<1>(param.param) ? "_Checked" : "_Listed");
    });

// The counterpart of the DependencyMissing case: the same module in the same place, with the DLL
// it needs now in the program's folder, which Windows searches for dependencies. The status
// changes from 1 to 0, so the refusal came from the missing DLL alone.
TEST(Inspector, AModuleLoadsOnceTheDependencyItLackedIsBesideTheHost) {
    HostFolder host;
    host.AddModule(AVPM_NEEDS_DEPENDENCY_PLUGIN_DLL, AVPM_NEEDS_DEPENDENCY_PLUGIN_DLL);
    host.AddBesideInspector(AVPM_DEPENDENCY_DLL);
    InspectorRun run = host.Inspect({L"--json"});
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_EQ(ModuleEntry(run.Json(), AVPM_NEEDS_DEPENDENCY_PLUGIN_DLL)["status"], "loaded") << run.out;
}

// ---- Exit status 1: a failed check, in the inspector's process and with --isolate. ----

struct CheckCase {
    const char* what;
    // The name matters: the test finds the check entry by "Suspect", so a layout without a plugin
    // of that name stops at the null check.
    std::function<void(HostFolder&)> lay;  // lays out plugins, among them "Suspect"
    const char* summaryHas;
};

class CheckFailure : public testing::TestWithParam<std::tuple<CheckCase, bool>> {};

// The filter module is laid beside the suspect as a control. Its two plugins must pass in the same
// run, so one failed check neither stops the checks of the others nor spoils their results.
TEST_P(CheckFailure, FailsThatPluginAndPassesTheOthers) {
    const CheckCase& c = std::get<0>(GetParam());
    bool isolate = std::get<1>(GetParam());
    HostFolder host;
    host.AddModule(AVPM_PCM_FILTERS_DLL, L"Filters\\" AVPM_PCM_FILTERS_DLL);
    c.lay(host);
    std::vector<std::wstring> args = {L"--check", L"--json"};
    if (isolate) args.push_back(L"--isolate");
    InspectorRun run = host.Inspect(args);
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    nlohmann::json document = run.Json();
    ASSERT_TRUE(document.is_object()) << run.out;
    nlohmann::json suspect = CheckEntry(document, "Suspect");
    ASSERT_FALSE(suspect.is_null()) << run.out;
    EXPECT_EQ(suspect["outcome"], "failed");
    EXPECT_EQ(suspect["passed"], false);
    EXPECT_TRUE(Contains(suspect["summary"].get<std::string>(), c.summaryHas)) << suspect.dump();
    EXPECT_EQ(CheckEntry(document, "PCM Gain")["outcome"], "passed");
    EXPECT_EQ(CheckEntry(document, "PCM Peak Meter")["outcome"], "passed");
    // A failed check is a verdict on the plugin and not on its module, so every module stays
    // "loaded", the suspect's included.
    for (const nlohmann::json& module : document["modules"]) EXPECT_EQ(module["status"], "loaded");
}

// Starts from a single plugin as OnePlugin makes it and hands its recipe to the change, so that
// each case states only what is wrong with its plugin.
TcModuleConfig Suspect(std::function<void(TcPluginRecipe&)> change) {
    TcModuleConfig config = OnePlugin(L"Suspect", 50);
    change(config.plugins[0]);
    return config;
}

INSTANTIATE_TEST_SUITE_P(
    Inspector, CheckFailure,
    testing::Combine(
        testing::Values(
            CheckCase{"CreateReturnsZero",
                      [](HostFolder& h) {
                          h.AddTestPlugin(L"AVPlugin_S.dll",
                                          Suspect([](TcPluginRecipe& s) { s.createReturnsZero = 1; }));
                      },
                      "returned 0"},
            CheckCase{"InstanceTypeDisagreesWithTheDescription",
                      [](HostFolder& h) {
                          // The plugin rewrites its registered record when an instance is made.
                          h.AddTestPlugin(L"AVPlugin_S.dll", Suspect([](TcPluginRecipe& s) {
                                              // The record is registered with 0x101 and says 0x202
                                              // after the rewrite, so the instance and the
                                              // description taken earlier disagree. The expected
                                              // summary quotes both numbers.
                                              s.type = 0x101;
                                              s.rewriteRecord = 1;
                                              s.rewrittenType = 0x202;
                                          }));
                      },
                      "GetType gives 0x00000202 but the description says 0x00000101"},
            CheckCase{"SingleInstancePluginAllowsTwo",
                      [](HostFolder& h) {
                          h.AddTestPlugin(L"AVPlugin_S.dll", Suspect([](TcPluginRecipe& s) {
                                              s.rewriteRecord = 1;
                                              // The type is carried over unchanged so that the
                                              // flags alone differ; otherwise the check could fail
                                              // over the type instead. The plugin is described as
                                              // single-instance but acts as multi-instance once
                                              // its record is rewritten, so the second
                                              // CreatePlugin succeeds.
                                              s.rewrittenType = s.type;
                                              s.rewrittenFlags = AVPF_MULTI_INSTANCE;
                                          }));
                      },
                      "single-instance, but a second CreatePlugin gave S_OK instead of E_FAIL"},
            CheckCase{"IdentifierTakenByAnEarlierPlugin",
                      [](HostFolder& h) {
                          // Root modules come before subfolders, so the one in Z\ is the later one.
                          h.AddTestPlugin(L"AVPlugin_First.dll", OnePlugin(L"First", 51));
                          // Both plugins are made with 51, which gives them the same identifier,
                          // while the other cases use 50. First is the only plugin in the root and
                          // so becomes #0, the number the summary has to mention; the later plugin
                          // is the one that fails.
                          h.AddTestPlugin(L"Z\\AVPlugin_S.dll", OnePlugin(L"Suspect", 51));
                      },
                      "shares its identifier with plugin #0"}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<CheckCase, bool>>& param) {
        return std::string(std::get<0>(param.param).what) + (std::get<1>(param.param) ? "_Isolated" : "_InProcess");
    });

}  // namespace

// The causes users actually have, named: exports or a record function
// built with the wrong calling convention, which slot of a record is null, the modules a crashed
// or hung scan left untried, a module that leaves state behind on every
// unload, and a plugin that hangs without --isolate (the watchdog).
#include <gtest/gtest.h>

#include "InspectedModules.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;
using testing_support::ModuleWith;

namespace {

// Short, so that the runs that wait for a hang stay quick; a healthy step takes far less.
const wchar_t kShortTimeout[] = L"3";

nlohmann::json ProblemOfKind(const nlohmann::json& module, const std::string& kind) {
    for (const nlohmann::json& problem : module["problems"]) {
        if (problem["kind"] == kind) return problem;
    }
    return nullptr;
}

#if defined(_WIN64)
// x64 has one calling convention: exports declared __cdecl are the very
// functions AVPLUGIN_CALL declares, so the module loads and passes.
TEST(Causes, ExportsDeclaredCdeclAreTheOneConventionOnX64) {
    HostFolder host;
    host.AddModule(AVPM_CDECL_PLUGIN_DLL, AVPM_CDECL_PLUGIN_DLL);
    InspectorRun run = host.Inspect({L"--isolate", L"--check", L"--json"});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out << run.err;
    nlohmann::json module = ModuleEntry(d, AVPM_CDECL_PLUGIN_DLL);
    EXPECT_EQ(module["status"], "loaded") << run.out;
    EXPECT_EQ(module["problems"], nlohmann::json::array()) << run.out;
}
#else
TEST(Causes, ExportsThatAreNotStdcallAreNamedWithHowToDeclareThem) {
    HostFolder host;
    host.AddModule(AVPM_CDECL_PLUGIN_DLL, AVPM_CDECL_PLUGIN_DLL);
    InspectorRun run = host.Inspect({L"--isolate", L"--json"});
    EXPECT_NE(run.exitCode, 0u) << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out << run.err;
    nlohmann::json problem = ProblemOfKind(ModuleEntry(d, AVPM_CDECL_PLUGIN_DLL), "wrong-calling-convention");
    ASSERT_FALSE(problem.is_null()) << run.out;
    std::string reason = problem["reason"].get<std::string>();
    EXPECT_TRUE(Contains(reason, "its exports are not stdcall: ZKAVPluginGetCount left 4 bytes of arguments on the "
                                 "stack and ZKAVPluginGetInfo left 8 bytes of arguments on the stack"))
        << reason;
    EXPECT_TRUE(Contains(problem["advice"].get<std::string>(), "HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG* pCount)"))
        << problem["advice"];

    // A module built the right way shows nothing of the kind.
    HostFolder good;
    good.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    InspectorRun goodRun = good.Inspect({L"--isolate", L"--json"});
    EXPECT_EQ(goodRun.exitCode, 0u) << goodRun.out;
    EXPECT_EQ(ModuleEntry(goodRun.Json(), AVPM_TONE_SOURCE_DLL)["problems"], nlohmann::json::array());
}
#endif

// A record whose destroy function is cdecl, cast into the record: the check
// names the module, the plugin and the slot that was running when it
// crashed, and with --isolate, which calls the record's functions through a
// stack check first, what the slot did to the stack and what to declare.
class RecordFunctionConvention : public testing::TestWithParam<bool> {};

TEST_P(RecordFunctionConvention, TheCrashNamesModulePluginSlotAndCause) {
    HostFolder host;
    host.AddModule(AVPM_CDECL_DESTROY_PLUGIN_DLL, AVPM_CDECL_DESTROY_PLUGIN_DLL);
    std::vector<std::wstring> args = {L"--check", L"--json"};
    if (GetParam()) args.push_back(L"--isolate");
    InspectorRun run = host.Inspect(args);
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out << run.err;
    nlohmann::json check = CheckEntry(d, "Cdecl Destroy");
    ASSERT_FALSE(check.is_null()) << run.out;
    std::string summary = check["summary"].get<std::string>();
#if defined(_WIN64)
    // One calling convention: the same function is a sound destroy function.
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_EQ(check["outcome"], "passed") << summary;
#else
    EXPECT_EQ(run.exitCode, 3u) << run.out << run.err;
    EXPECT_EQ(check["outcome"], "crashed") << summary;
    const std::string running = "in slot `pfnDestroy` of plugin #0 'Cdecl Destroy' in " + Utf8(AVPM_CDECL_DESTROY_PLUGIN_DLL);
    EXPECT_TRUE(Contains(summary, running)) << summary;
    if (GetParam()) {
        EXPECT_TRUE(Contains(summary, "likely cause: slot `pfnDestroy` of plugin #0 'Cdecl Destroy' in " +
                                          Utf8(AVPM_CDECL_DESTROY_PLUGIN_DLL) +
                                          " left 4 bytes on the stack, as a cdecl function does; declare it "
                                          "AVPLUGIN_CALL"))
            << summary;
    } else {
        EXPECT_TRUE(Contains(summary, "likely cause: the fault is outside the plugin's code")) << summary;
        EXPECT_TRUE(Contains(run.err, running)) << run.err;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Inspector, RecordFunctionConvention, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Isolated" : "InProcess"; });

// Which of the eleven slots is null, in-process and in the isolated probe.
class NullSlot : public testing::TestWithParam<bool> {};

TEST_P(NullSlot, TheNullSlotOfTheRecordIsNamed) {
    HostFolder host;
    TcModuleConfig config = ModuleWith(2, 41);
    config.recipeCount = 2;
    config.plugins[1].nullFunction = TC_FN_METHOD1 + 4;  // Method5
    host.AddTestPlugin(L"AVPlugin_Holes.dll", config);
    std::vector<std::wstring> args = {L"--json"};
    if (GetParam()) args.push_back(L"--isolate");
    InspectorRun run = host.Inspect(args);
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    nlohmann::json problem = ProblemOfKind(ModuleEntry(run.Json(), L"AVPlugin_Holes.dll"), "null-function");
    ASSERT_FALSE(problem.is_null()) << run.out;
    EXPECT_EQ(problem["index"], 1);
    EXPECT_TRUE(Contains(problem["reason"].get<std::string>(), "index 1 has a null function (pfnMethod5)")) << problem;
    EXPECT_TRUE(Contains(problem["advice"].get<std::string>(), "set pfnMethod5")) << problem;
}

INSTANTIATE_TEST_SUITE_P(Inspector, NullSlot, testing::Bool(), [](const testing::TestParamInfo<bool>& param) {
    return std::string(param.param ? "Isolated" : "InProcess");
});

// A module in the root that crashes or hangs the scan; the subfolder's module
// is never reached. With --isolate that happens only without the manager's
// probe program, when the inspector falls back to its own listing process.
struct ScanFaultCase {
    const char* what;
    int fault;
    bool isolate;
    const char* kind;
};

class ScanFault : public testing::TestWithParam<ScanFaultCase> {};

TEST_P(ScanFault, TheModulesLeftUntriedAreNamedAndTheExitStatusIs3) {
    HostFolder host;
    TcModuleConfig faulty = OnePlugin(L"Never Listed", 84);
    faulty.countFault = GetParam().fault;
    host.AddTestPlugin(L"AVPlugin_Faulty.dll", faulty);
    host.AddModule(AVPM_TONE_SOURCE_DLL, L"Later\\" AVPM_TONE_SOURCE_DLL);
    std::vector<std::wstring> args = {L"--json", L"--timeout", kShortTimeout};
    if (GetParam().isolate) {
        args.push_back(L"--isolate");
        host.RemoveBesideInspector(AVPM_SCANNER_EXE);
    }
    InspectorRun run = host.Inspect(args);
    EXPECT_EQ(run.exitCode, 3u) << run.out << run.err;
    if (GetParam().isolate) {
        EXPECT_TRUE(Contains(run.err, "avplugin-scan.exe is missing; the modules were described by the inspector's "
                                      "own listing process instead"))
            << run.err;
    }
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out << run.err;
    EXPECT_EQ(ModuleEntry(d, L"AVPlugin_Faulty.dll")["problems"][0]["kind"], GetParam().kind) << run.out;
    ASSERT_EQ(d["untried"].size(), 1u) << run.out;
    EXPECT_EQ(d["untried"][0], Utf8(host.PluginPath(L"Later\\" AVPM_TONE_SOURCE_DLL)));

    args.erase(args.begin());
    InspectorRun text = host.Inspect(args);
    EXPECT_TRUE(Contains(text.out, "UNTRIED  Later\\" + Utf8(AVPM_TONE_SOURCE_DLL))) << text.out;
    // The untried module was found too: the counts add up.
    EXPECT_TRUE(Contains(text.out, "Modules: 2 found, 0 loaded, 1 refused, 1 untried")) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Inspector, ScanFault,
                         testing::Values(ScanFaultCase{"CrashIsolatedWithoutProbe", TC_FAULT_ACCESS_VIOLATION, true, "crashed"},
                                         ScanFaultCase{"CrashInProcess", TC_FAULT_ACCESS_VIOLATION, false, "crashed"},
                                         ScanFaultCase{"HangInProcess", TC_FAULT_HANG, false, "hung"}),
                         CaseName);

// Without --isolate a plugin that hangs in create ends the run: the report so
// far, with the hang named, and advice to use --isolate.
TEST(Causes, APluginThatHangsInProcessEndsTheRunWithTheReportSoFar) {
    HostFolder host;
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    TcModuleConfig hanging = OnePlugin(L"Hanger", 85);
    hanging.plugins[0].createFault = TC_FAULT_HANG;
    host.AddTestPlugin(L"Sub\\AVPlugin_Hang.dll", hanging);
    InspectorRun run = host.Inspect({L"--check", L"--timeout", kShortTimeout});
    EXPECT_EQ(run.exitCode, 3u) << run.out << run.err;
    for (const char* expected : {"pass  #0 Test Tone", "HUNG  #1 Hanger: hung while its instances were created and "
                                                      "released: no answer within 3 s (--timeout)",
                                 "Ended: a plugin hung the inspection", "Result: FAILED - a plugin crashed or hung"}) {
        EXPECT_TRUE(Contains(run.out, expected)) << expected << " missing from:\n" << run.out;
    }
    for (const char* expected : {"in-process code cannot be abandoned safely", "run again with --isolate",
                                 "checking plugin #1 (Hanger)"}) {
        EXPECT_TRUE(Contains(run.err, expected)) << expected << " missing from:\n" << run.err;
    }
}

// --check --isolate loads and frees each module again and again.
TEST(Causes, AModuleThatLeavesStateBehindOnEveryUnloadFailsItsUnloadCheck) {
    HostFolder host;
    host.AddModule(AVPM_LEAKY_PLUGIN_DLL, AVPM_LEAKY_PLUGIN_DLL);
    host.AddModule(AVPM_TONE_SOURCE_DLL, L"C\\" AVPM_TONE_SOURCE_DLL);
    InspectorRun run = host.Inspect({L"--check", L"--isolate", L"--json"});
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out;
    ASSERT_EQ(d["unloadChecks"].size(), 2u) << run.out;
    nlohmann::json leaky;
    nlohmann::json clean;
    for (const nlohmann::json& check : d["unloadChecks"]) {
        (Contains(check["module"].get<std::string>(), "Leaky") ? leaky : clean) = check;
    }
    EXPECT_EQ(leaky["outcome"], "failed") << leaky;
    EXPECT_EQ(leaky["cycles"], 50);
    EXPECT_GE(leaky["tlsSlotsPerUnload"].get<long>(), 1) << leaky;
    std::string summary = leaky["summary"].get<std::string>();
    // What brings the leak, in words, not a remedy the module may have taken already.
    for (const char* expected : {"leaves a TLS slot", "behind on every unload; a host that reloads it about ",
                                 " times is ended", "C++ exceptions (the EXCEPTIONS option of avplugin_add_module, or "
                                 "-fexceptions), std::string or std::wstring, iostreams or locale, thread_local, or "
                                 "std::thread or std::mutex", "docs/writing-plugins.md, \"C++ plugins and unloading\""}) {
        EXPECT_TRUE(Contains(summary, expected)) << expected << " missing from: " << summary;
    }
    EXPECT_FALSE(Contains(summary, "link it by")) << summary;
    EXPECT_EQ(clean["outcome"], "passed") << clean;
    EXPECT_EQ(clean["tlsSlotsPerUnload"], 0);
    EXPECT_EQ(clean["handlesPerUnload"], 0);
    EXPECT_EQ(clean["bytesPerUnload"], 0);
    for (const nlohmann::json& check : d["checks"]) EXPECT_EQ(check["outcome"], "passed") << check;

    InspectorRun text = host.Inspect({L"--check", L"--isolate", L"--unload-cycles", L"10"});
    EXPECT_TRUE(Contains(text.out, "FAIL  unload " + Utf8(AVPM_LEAKY_PLUGIN_DLL) + ": leaves a TLS slot")) << text.out;
    EXPECT_TRUE(Contains(text.out, "pass  unload C\\" + Utf8(AVPM_TONE_SOURCE_DLL) + ": loaded and freed 10 times"))
        << text.out;
}

// A module built with exceptions on purpose leaks by design: --allow-unload-leak
// reports the leak as a warning, and the run passes when nothing else fails.
TEST(Causes, AnUnloadLeakAcceptedWithItsOptionIsAWarning) {
    HostFolder host;
    host.AddModule(AVPM_LEAKY_PLUGIN_DLL, AVPM_LEAKY_PLUGIN_DLL);
    InspectorRun run = host.Inspect({L"--check", L"--isolate", L"--allow-unload-leak", L"--unload-cycles", L"10", L"--json"});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out;
    ASSERT_EQ(d["unloadChecks"].size(), 1u) << run.out;
    nlohmann::json leaky = d["unloadChecks"][0];
    EXPECT_EQ(leaky["outcome"], "warning") << leaky;
    EXPECT_EQ(leaky["passed"], true) << leaky;
    EXPECT_GE(leaky["tlsSlotsPerUnload"].get<long>(), 1) << leaky;
    EXPECT_TRUE(Contains(leaky["summary"].get<std::string>(), "accepted as a warning (--allow-unload-leak)")) << leaky;
    EXPECT_EQ(d["passed"], true) << run.out;

    InspectorRun text = host.Inspect({L"--check", L"--isolate", L"--allow-unload-leak", L"--unload-cycles", L"10"});
    EXPECT_EQ(text.exitCode, 0u) << text.out << text.err;
    EXPECT_TRUE(Contains(text.out, "warn  unload " + Utf8(AVPM_LEAKY_PLUGIN_DLL) + ": leaves a TLS slot")) << text.out;
    EXPECT_TRUE(Contains(text.out, "every check passed; 1 unload leak accepted as a warning (--allow-unload-leak)"))
        << text.out;
}

}  // namespace

// --isolate: a plugin that crashes or hangs is reported as such and the
// inspection goes on; without it, a crash ends the run with advice. Either
// way the exit status is 3.
#include <gtest/gtest.h>

#include "InspectedModules.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;
using testing_support::ModuleWith;

namespace {

// Long enough for a healthy child on a loaded machine, so only the hanging plugin runs into it.
const wchar_t kTimeout[] = L"15";

TEST(Isolation, CrashingAndHangingPluginsAreReportedAndTheRestIsChecked) {
    HostFolder host;
    // The module's first plugin crashes; its second is still checked, by a new child.
    TcModuleConfig crashing = ModuleWith(2, 80);
    lstrcpynW(crashing.plugins[0].name, L"Crasher", TC_NAME_UNITS);
    lstrcpynW(crashing.plugins[1].name, L"After Crasher", TC_NAME_UNITS);
    crashing.plugins[0].createFault = TC_FAULT_ACCESS_VIOLATION;
    host.AddTestPlugin(L"AVPlugin_Crash.dll", crashing);
    TcModuleConfig hanging = OnePlugin(L"Hanger", 81);
    hanging.plugins[0].createFault = TC_FAULT_HANG;
    host.AddTestPlugin(L"AVPlugin_Hang.dll", hanging);
    host.AddModule(AVPM_TONE_SOURCE_DLL, L"Sources\\" AVPM_TONE_SOURCE_DLL);

    InspectorRun run = host.Inspect({L"--isolate", L"--timeout", kTimeout, L"--check", L"--json"});
    EXPECT_EQ(run.exitCode, 3u) << "a plugin crashed or hung: " << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out << run.err;
    EXPECT_EQ(d["isolated"], true);
    ASSERT_EQ(d["checks"].size(), 4u) << run.out;

    nlohmann::json crash = CheckEntry(d, "Crasher");
    EXPECT_EQ(crash["outcome"], "crashed");
    EXPECT_TRUE(Contains(crash["summary"].get<std::string>(), "access violation (0xC0000005) in AVPlugin_Crash.dll"))
        << crash.dump();
    nlohmann::json hang = CheckEntry(d, "Hanger");
    EXPECT_EQ(hang["outcome"], "hung");
    EXPECT_TRUE(Contains(hang["summary"].get<std::string>(), "no answer within 15 s")) << hang.dump();
    EXPECT_EQ(CheckEntry(d, "After Crasher")["outcome"], "passed") << run.out;
    EXPECT_EQ(CheckEntry(d, "Test Tone")["outcome"], "passed") << run.out;
    for (const nlohmann::json& module : d["modules"]) EXPECT_EQ(module["status"], "loaded") << module.dump();

    InspectorRun text = host.Inspect({L"--isolate", L"--timeout", kTimeout, L"--check"});
    EXPECT_TRUE(Contains(text.out, "CRSH  #")) << text.out;
    EXPECT_TRUE(Contains(text.out, "HUNG  #")) << text.out;
    EXPECT_TRUE(Contains(text.out, "2 checks failed")) << text.out;
}

TEST(Isolation, WithoutItACrashEndsTheRunWithAdvice) {
    HostFolder host;
    TcModuleConfig crashing = OnePlugin(L"Crasher", 82);
    crashing.plugins[0].createFault = TC_FAULT_ACCESS_VIOLATION;
    host.AddTestPlugin(L"AVPlugin_Crash.dll", crashing);
    InspectorRun run = host.Inspect({L"--check"});
    EXPECT_EQ(run.exitCode, 3u) << "a plugin crashed: " << run.out << run.err;
    for (const char* expected : {"access violation (0xC0000005) in AVPlugin_Crash.dll", "checking plugin #0 (Crasher)",
                                 "run again with --isolate"}) {
        EXPECT_TRUE(Contains(run.err, expected)) << expected << " missing from:\n" << run.err;
    }
}

// A module that crashes or hangs while it is loaded and described: with the
// manager's probe program it ends only the probe, is reported with the
// manager's state and reason, and the rest of the folder is checked. Without
// the probe program the inspector's own listing process scans as any host
// does, and the module stops every scan of its folder: it is named with what
// was found before it, and nothing is checked.
struct LoadFaultCase {
    const char* what;
    int fault;
    bool withProbe;
    const char* kind;
    const char* reasonHas;
};

class LoadFault : public testing::TestWithParam<LoadFaultCase> {};

TEST_P(LoadFault, TheModuleIsNamedWithWhatTheScanFound) {
    const LoadFaultCase& param = GetParam();
    HostFolder host;
    if (!param.withProbe) host.RemoveBesideInspector(AVPM_SCANNER_EXE);
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    TcModuleConfig faulty = OnePlugin(L"Never Listed", 83);
    faulty.countFault = param.fault;
    // In a subfolder, so that the root's module is loaded before it.
    host.AddTestPlugin(L"Late\\AVPlugin_Faulty.dll", faulty);
    // And one after it, which only the probe's scan reaches.
    host.AddTestPlugin(L"Late\\AVPlugin_Later.dll", OnePlugin(L"After Faulty", 86));

    InspectorRun run = host.Inspect({L"--isolate", L"--timeout", kTimeout, L"--check", L"--json"});
    EXPECT_EQ(run.exitCode, 3u) << "a plugin crashed or hung: " << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out << run.err;
    EXPECT_FALSE(PluginEntry(d, "Test Tone").is_null()) << run.out;
    EXPECT_TRUE(PluginEntry(d, "Never Listed").is_null()) << run.out;
    EXPECT_EQ(ModuleEntry(d, AVPM_TONE_SOURCE_DLL)["status"], "loaded");
    nlohmann::json module = ModuleEntry(d, L"AVPlugin_Faulty.dll");
    ASSERT_FALSE(module.is_null()) << run.out;
    EXPECT_EQ(module["status"], "refused");
    ASSERT_EQ(module["problems"].size(), 1u);
    EXPECT_EQ(module["problems"][0]["kind"], param.kind);
    EXPECT_TRUE(Contains(module["problems"][0]["reason"].get<std::string>(), param.reasonHas)) << module.dump();
    EXPECT_EQ(d["describedByProbe"], param.withProbe) << run.out;
    if (param.withProbe) {
        EXPECT_TRUE(run.err.empty()) << run.err;
        EXPECT_EQ(ModuleEntry(d, L"AVPlugin_Later.dll")["status"], "loaded") << run.out;
        EXPECT_EQ(d["untried"], nlohmann::json::array()) << run.out;
        EXPECT_EQ(d["warnings"], nlohmann::json::array()) << run.out;
        ASSERT_EQ(d["checks"].size(), 2u) << run.out;
        EXPECT_EQ(CheckEntry(d, "Test Tone")["outcome"], "passed") << run.out;
        EXPECT_EQ(CheckEntry(d, "After Faulty")["outcome"], "passed") << run.out;
        if (param.fault == TC_FAULT_ACCESS_VIOLATION) {
            InspectorRun text = host.Inspect({L"--isolate", L"--timeout", kTimeout});
            EXPECT_EQ(text.exitCode, 3u) << text.out << text.err;
            for (const char* expected : {"modules described by the manager's probe (avplugin-scan.exe)",
                                         "CRASHED  Late\\AVPlugin_Faulty.dll",
                                         "why: it crashed the manager's isolated probe: The module crashed the probe"}) {
                EXPECT_TRUE(Contains(text.out, expected)) << expected << " missing from:\n" << text.out;
            }
        }
    } else {
        EXPECT_TRUE(Contains(run.err, "avplugin-scan.exe is missing")) << run.err;
        EXPECT_EQ(d["checks"], nlohmann::json::array()) << "no process gets past the faulty module to check anything";
        ASSERT_EQ(d["warnings"].size(), 1u) << run.out;
        EXPECT_TRUE(Contains(d["warnings"][0].get<std::string>(), "no plugin was checked"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inspector, LoadFault,
    testing::Values(LoadFaultCase{"Crash", TC_FAULT_ACCESS_VIOLATION, true, "crashed",
                                  "it crashed the manager's isolated probe: The module crashed the probe: exception "
                                  "0xC0000005."},
                    LoadFaultCase{"Hang", TC_FAULT_HANG, true, "hung",
                                  "it hung the manager's isolated probe: The module did not answer the probe within "
                                  "15000 ms; the probe was ended."},
                    LoadFaultCase{"CrashWithoutProbe", TC_FAULT_ACCESS_VIOLATION, false, "crashed",
                                  "access violation (0xC0000005) in AVPlugin_Faulty.dll"}),
    CaseName);

}  // namespace

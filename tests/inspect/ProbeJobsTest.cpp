// --isolate --jobs N: how many modules the manager's probe describes at
// once, and each module's probe time in the report. Standard error is a pipe
// here, not a console, so the scan's progress is never drawn and standard
// output holds the JSON document alone.
#include <gtest/gtest.h>

#include "InspectedModules.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;

namespace {

struct BadJobsCase {
    const char* what;
    std::vector<std::wstring> args;
    const char* says;
};

class BadJobs : public testing::TestWithParam<BadJobsCase> {};

TEST_P(BadJobs, IsBadUsage) {
    HostFolder host;
    host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
    InspectorRun run = host.Inspect(GetParam().args);
    EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, GetParam().says)) << run.err;
    EXPECT_EQ(run.out, "") << "nothing is inspected";
}

INSTANTIATE_TEST_SUITE_P(
    Inspector, BadJobs,
    testing::Values(BadJobsCase{"Zero", {L"--isolate", L"--jobs", L"0"}, "--jobs takes a whole number from 1 to 32, not \"0\""},
                    BadJobsCase{"AboveMost", {L"--isolate", L"--jobs", L"33"}, "--jobs takes a whole number from 1 to 32"},
                    BadJobsCase{"NotANumber", {L"--isolate", L"--jobs", L"two"}, "--jobs takes a whole number"},
                    BadJobsCase{"NoValue", {L"--isolate", L"--jobs"}, "--jobs needs a value"},
                    BadJobsCase{"WithoutIsolate", {L"--jobs", L"2"}, "--jobs applies only with --isolate"}),
    CaseName);

// Three modules that hang the probe, each ended at the probe's timeout, and
// a healthy one after them in walk order: it waits for a free probe, and its
// time is its own, not the scan's so far.
const wchar_t kTimeout[] = L"3";
const long kTimeoutMs = 3000;
const wchar_t* const kHanging[] = {L"AVPlugin_Hang1.dll", L"AVPlugin_Hang2.dll", L"AVPlugin_Hang3.dll"};

void LayOut(HostFolder& host) {
    unsigned seed = 90;
    for (const wchar_t* name : kHanging) {
        TcModuleConfig hanging = OnePlugin(L"Hanger", seed++);
        hanging.countFault = TC_FAULT_HANG;
        host.AddTestPlugin(name, hanging);
    }
    host.AddTestPlugin(L"AVPlugin_ZFine.dll", OnePlugin(L"Fine", seed));
}

struct JobsCase {
    const char* what;
    const wchar_t* jobs;
    long leastAtOnce;
    long mostAtOnce;
};

class Jobs : public testing::TestWithParam<JobsCase> {};

TEST_P(Jobs, BoundTheProbesAtOnceAndEachModuleHasItsProbeTime) {
    HostFolder host;
    LayOut(host);
    InspectorRun run = host.Inspect({L"--isolate", L"--timeout", kTimeout, L"--jobs", GetParam().jobs, L"--json"});
    EXPECT_EQ(run.exitCode, 3u) << "modules hung the probe: " << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << "standard output is the JSON document alone:\n" << run.out;
    EXPECT_EQ(run.err, "") << "no progress is drawn into a pipe";
    EXPECT_EQ(d["describedByProbe"], true) << run.out;
    ASSERT_TRUE(d["probesAtOnce"].is_number()) << run.out;
    EXPECT_GE(d["probesAtOnce"].get<long>(), GetParam().leastAtOnce) << run.out;
    EXPECT_LE(d["probesAtOnce"].get<long>(), GetParam().mostAtOnce) << run.out;
    for (const wchar_t* name : kHanging) {
        nlohmann::json module = ModuleEntry(d, name);
        ASSERT_TRUE(module["probeMs"].is_number()) << module.dump();
        // Ended at the timeout, which runs from the probe's start, after the manager took the module up.
        EXPECT_GE(module["probeMs"].get<long>(), kTimeoutMs - 100) << module.dump();
    }
    nlohmann::json fine = ModuleEntry(d, L"AVPlugin_ZFine.dll");
    EXPECT_EQ(fine["status"], "loaded") << fine.dump();
    ASSERT_TRUE(fine["probeMs"].is_number()) << fine.dump();
    // Its own time: far below the timeout that ended the hanging modules beside it.
    EXPECT_LT(fine["probeMs"].get<long>(), kTimeoutMs) << fine.dump();
}

INSTANTIATE_TEST_SUITE_P(Inspector, Jobs,
                         testing::Values(JobsCase{"One", L"1", 1, 1},
                                         // The hanging modules overlap: each takes the whole timeout.
                                         JobsCase{"Three", L"3", 2, 3}),
                         CaseName);

TEST(Inspector, TheTextReportShowsEachModulesProbeTime) {
    HostFolder host;
    LayOut(host);
    InspectorRun run = host.Inspect({L"--isolate", L"--timeout", kTimeout});
    EXPECT_EQ(run.exitCode, 3u) << run.out << run.err;
    std::string out = PlainLines(run.out);
    for (const char* line : {"  HUNG     AVPlugin_Hang1.dll  [probe ", "AVPlugin_ZFine.dll  (1 plugin)  [probe "}) {
        EXPECT_TRUE(Contains(out, line)) << line << " missing from:\n" << out;
    }
    EXPECT_EQ(run.err, "") << "no progress is drawn into a pipe";
    // Without the manager's probe nothing was timed.
    host.RemoveBesideInspector(AVPM_SCANNER_EXE);
    InspectorRun listed = host.Inspect({L"--isolate", L"--timeout", kTimeout, L"--json"});
    nlohmann::json d = listed.Json();
    ASSERT_TRUE(d.is_object()) << listed.out << listed.err;
    for (const nlohmann::json& module : d["modules"]) EXPECT_TRUE(module["probeMs"].is_null()) << module.dump();
}

}  // namespace

// --isolate --jobs N: the inspector's own children (the probe child, the
// checking children, the slot probe) of different modules run N at once,
// and the reports read what they found in module order, whichever ended
// first.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "InspectedModules.h"
#include "InspectorTest.h"
#include "HostSide/UniqueHandle.h"
#include "TestModules.h"

using namespace inspect_tests;
using testing_support::ModuleWith;

namespace {

// Long enough for a healthy child of a loaded machine; the hanging module and plugin run into it.
const wchar_t kTimeout[] = L"10";

// Good modules with crashing and hanging ones between them, so that the
// children end in an order of their own. (A module that hangs the manager's
// probe gets no child of the inspector: ProbeJobsTest.cpp has those.)
void LayOutMixedTree(HostFolder& host) {
    host.AddTestPlugin(L"AVPlugin_A_Good.dll", ModuleWith(2, 120, AVPF_MULTI_INSTANCE));
    TcModuleConfig probeCrash = OnePlugin(L"Probe Crasher", 121);
    probeCrash.countFault = TC_FAULT_ACCESS_VIOLATION;
    host.AddTestPlugin(L"AVPlugin_B_ProbeCrash.dll", probeCrash);
    TcModuleConfig createCrash = ModuleWith(2, 122);
    lstrcpynW(createCrash.plugins[0].name, L"Crasher", TC_NAME_UNITS);
    lstrcpynW(createCrash.plugins[1].name, L"After Crasher", TC_NAME_UNITS);
    createCrash.plugins[0].createFault = TC_FAULT_ACCESS_VIOLATION;
    host.AddTestPlugin(L"AVPlugin_C_CreateCrash.dll", createCrash);
    // A record with a null slot: the probe child names it, for this module alone.
    TcModuleConfig partly = ModuleWith(2, 124);
    partly.plugins[1].nullFunction = TC_FN_Method5;
    host.AddTestPlugin(L"AVPlugin_E_Partly.dll", partly);
    TcModuleConfig createHang = OnePlugin(L"Hanger", 125);
    createHang.plugins[0].createFault = TC_FAULT_HANG;
    host.AddTestPlugin(L"AVPlugin_F_CreateHang.dll", createHang);
    host.AddTestPlugin(L"Sub\\AVPlugin_G_Good.dll", OnePlugin(L"Good In Sub", 126));
    host.AddModule(AVPM_TONE_SOURCE_DLL, L"Sources\\" AVPM_TONE_SOURCE_DLL);
}

// The document without what is timed: each module's probe time and the most probes at once.
nlohmann::json WithoutTimings(nlohmann::json document) {
    document.erase("probesAtOnce");
    for (nlohmann::json& module : document["modules"]) module.erase("probeMs");
    return document;
}

std::string WithoutProbeTimes(const std::string& text) {
    return std::regex_replace(PlainLines(text), std::regex("  \\[probe [0-9.]+ s\\]"), "");
}

std::string ReadAll(const std::wstring& path) {
    std::ifstream file(Utf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Reports {
    InspectorRun json;
    InspectorRun text;
    std::string junit;
};

Reports InspectWithJobs(const HostFolder& host, const wchar_t* jobs) {
    std::vector<std::wstring> args = {L"--isolate", L"--check", L"--unload-cycles", L"5", L"--timeout", kTimeout,
                                      L"--jobs", jobs};
    Reports reports;
    std::vector<std::wstring> jsonArgs = args;
    jsonArgs.push_back(L"--json");
    reports.json = host.Inspect(jsonArgs);
    std::wstring junit = host.HostDir() + L"report-" + jobs + L".xml";
    std::vector<std::wstring> textArgs = args;
    textArgs.insert(textArgs.end(), {L"--junit", junit});
    reports.text = host.Inspect(textArgs);
    reports.junit = ReadAll(junit);
    return reports;
}

TEST(InspectorJobs, FourJobsGiveTheReportsOfOne) {
    HostFolder host;
    LayOutMixedTree(host);
    Reports one = InspectWithJobs(host, L"1");
    Reports four = InspectWithJobs(host, L"4");

    nlohmann::json d = one.json.Json();
    ASSERT_TRUE(d.is_object()) << one.json.out << one.json.err;
    EXPECT_EQ(one.json.exitCode, 3u) << "modules crashed and hung: " << one.json.out;
    // The tree gives what it was laid out for, so the comparison below compares something.
    EXPECT_EQ(ModuleEntry(d, L"AVPlugin_B_ProbeCrash.dll")["status"], "refused") << one.json.out;
    EXPECT_EQ(ModuleEntry(d, L"AVPlugin_E_Partly.dll")["status"], "partly") << one.json.out;
    EXPECT_EQ(CheckEntry(d, "Crasher")["outcome"], "crashed") << one.json.out;
    EXPECT_EQ(CheckEntry(d, "After Crasher")["outcome"], "passed") << one.json.out;
    EXPECT_EQ(CheckEntry(d, "Hanger")["outcome"], "hung") << one.json.out;
    EXPECT_EQ(CheckEntry(d, "Good In Sub")["outcome"], "passed") << one.json.out;
    EXPECT_EQ(d["unloadChecks"].size(), 6u) << "each module the manager could load: " << one.json.out;

    EXPECT_EQ(four.json.exitCode, one.json.exitCode);
    EXPECT_EQ(WithoutTimings(four.json.Json()).dump(2), WithoutTimings(d).dump(2));
    EXPECT_EQ(four.text.exitCode, one.text.exitCode);
    EXPECT_EQ(WithoutProbeTimes(four.text.out), WithoutProbeTimes(one.text.out));
    EXPECT_NE(one.junit, "") << one.text.out << one.text.err;
    EXPECT_EQ(four.junit, one.junit);
}

// Each module's plugin waits in its create function, which only a checking
// child calls, until all four are waiting at once: that happens only when
// four checking children run at the same time. The wait has no timing to
// meet beyond four children getting that far within a minute (the plugin
// itself gives up after a minute).
TEST(InspectorJobs, ChecksOfFourModulesRunAtOnce) {
    HostFolder host;
    std::wstring tag = std::to_wstring(GetCurrentProcessId());
    std::wstring goName = L"AVInspectJobsGo" + tag;
    hostside::UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, goName.c_str()));
    ASSERT_TRUE(go.Valid());
    std::vector<hostside::UniqueHandle> ready;
    std::vector<HANDLE> waiting;
    for (int i = 0; i < 4; ++i) {
        std::wstring readyName = L"AVInspectJobsReady" + tag + L"_" + std::to_wstring(i);
        ready.emplace_back(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
        ASSERT_TRUE(ready.back().Valid());
        waiting.push_back(ready.back().Get());
        TcModuleConfig config = OnePlugin(L"Waiter " + std::to_wstring(i), 130u + static_cast<unsigned>(i));
        config.pauseInCreate = 1;
        lstrcpynW(config.pauseReadyEvent, readyName.c_str(), TC_NAME_UNITS);
        lstrcpynW(config.pauseGoEvent, goName.c_str(), TC_NAME_UNITS);
        host.AddTestPlugin(L"AVPlugin_Wait" + std::to_wstring(i) + L".dll", config);
    }

    InspectorRun run;
    std::thread inspecting([&host, &run]() {
        run = host.Inspect({L"--isolate", L"--check", L"--jobs", L"4", L"--timeout", L"120", L"--json"});
    });
    DWORD allWaiting = WaitForMultipleObjects(4, waiting.data(), TRUE, 60000);
    SetEvent(go.Get());
    inspecting.join();

    EXPECT_EQ(allWaiting, WAIT_OBJECT_0) << "four checking children were never in their plugins' create at once";
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out << run.err;
    ASSERT_EQ(d["checks"].size(), 4u) << run.out;
    for (const nlohmann::json& check : d["checks"]) EXPECT_EQ(check["outcome"], "passed") << check.dump();
}

}  // namespace

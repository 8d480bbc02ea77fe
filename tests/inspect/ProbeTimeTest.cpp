// --isolate: each module's probe time is its own. Quick modules probed
// beside one that hangs wait for it to be settled before they are, in walk
// order; their probe time is their own few milliseconds, not that wait.
#include <gtest/gtest.h>

#include <string>

#include "InspectedModules.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;

namespace {

const wchar_t kTimeout[] = L"3";
const long kTimeoutMs = 3000;
constexpr int kQuick = 6;

TEST(Inspector, ModulesBehindAHangingOneShowTheirOwnProbeTime) {
    HostFolder host;
    TcModuleConfig hanging = OnePlugin(L"Hanger", 70);
    hanging.countFault = TC_FAULT_HANG;
    host.AddTestPlugin(L"AVPlugin_A_Hang.dll", hanging);  // first in walk order
    for (int i = 0; i < kQuick; ++i) {
        host.AddTestPlugin(L"AVPlugin_Quick" + std::to_wstring(i) + L".dll",
                           OnePlugin(L"Quick", 71u + static_cast<unsigned>(i)));
    }
    InspectorRun run = host.Inspect({L"--isolate", L"--timeout", kTimeout, L"--jobs", L"3", L"--json"});
    EXPECT_EQ(run.exitCode, 3u) << "a module hung the probe: " << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out;
    nlohmann::json hung = ModuleEntry(d, L"AVPlugin_A_Hang.dll");
    ASSERT_TRUE(hung["probeMs"].is_number()) << hung.dump();
    EXPECT_GE(hung["probeMs"].get<long>(), kTimeoutMs - 100) << hung.dump();
    for (int i = 0; i < kQuick; ++i) {
        nlohmann::json quick = ModuleEntry(d, L"AVPlugin_Quick" + std::to_wstring(i) + L".dll");
        EXPECT_EQ(quick["status"], "loaded") << quick.dump();
        ASSERT_TRUE(quick["probeMs"].is_number()) << quick.dump();
        // A probe's start and one module take tens of milliseconds, a few
        // hundred under load; the wait behind the hanging module is the timeout.
        EXPECT_LT(quick["probeMs"].get<long>(), kTimeoutMs / 2) << quick.dump();
    }
}

}  // namespace

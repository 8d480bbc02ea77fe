// The log of an isolated scan with several probes at once reads as one
// probe's would: "isolated probe started again" once for each probe a module
// ended, naming the module registered next in walk order (probed anew), and
// not for the modules after it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ProbeModules.h"
#include "ThirdHost.h"

using namespace probe_tests;

namespace {

const wchar_t kStartedAgain[] = L"TryLoadPluginDll,isolated probe started again,DllPath = ";

enum Kind { Good, Ends, Refused };  // Ends: crashes its probe; Refused: refused without ending it

struct LineCase {
    const char* what;
    std::vector<Kind> modules;       // in walk order
    std::vector<int> startedAgainAt;  // the modules the line names, in order
};
const LineCase kLineCases[] = {
    {"OneEnderAmongGoodModules", {Good, Ends, Good, Good, Good}, {2}},
    {"TwoEndersApart", {Ends, Good, Ends, Good, Good}, {1, 3}},
    {"TwoEndersInARow", {Good, Ends, Ends, Good, Good}, {2, 3}},
    {"ARefusalAfterAnEnder", {Ends, Refused, Good, Good}, {1}},
    {"TheEnderLast", {Good, Good, Ends}, {}},
};

class ProbeLines : public ThirdHost, public testing::WithParamInterface<LineCase> {};

TEST_P(ProbeLines, ANewProbeIsToldOnceForEachProbeAModuleEnded) {
    const LineCase& c = GetParam();
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < c.modules.size(); ++i) {
        const wchar_t* built = c.modules[i] == Ends      ? AVPM_HOSTILE_COUNT_AV_DLL
                               : c.modules[i] == Refused ? AVPM_HOSTILE_ATTACH_AV_DLL
                                                         : AVPM_HOSTILE_GOOD_DLL;
        paths.push_back(tree.CopyModule(built, L"AVPlugin_M" + std::to_wstring(i) + L".dll"));
    }
    ThirdOptions options;
    options.timeoutMs = 5000;
    Make(options, nullptr);  // the default probes: several at once
    Run();
    std::vector<cache_tests::Status> statuses = Statuses();
    ASSERT_EQ(statuses.size(), c.modules.size());
    for (size_t i = 0; i < c.modules.size(); ++i) {
        DWORD state = c.modules[i] == Ends ? AVMODULE_CRASHED : c.modules[i] == Refused ? AVMODULE_REFUSED : AVMODULE_DEFERRED;
        ASSERT_EQ(statuses[i].state, state) << i;
    }
    std::vector<std::wstring> named;
    for (const std::wstring& line : host.Lines()) {
        if (line.rfind(kStartedAgain, 0) == 0) named.push_back(line);
    }
    std::vector<std::wstring> expected;
    for (int at : c.startedAgainAt) expected.push_back(kStartedAgain + paths[static_cast<size_t>(at)] + L".\n");
    EXPECT_EQ(named, expected);
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeLines, testing::ValuesIn(kLineCases), testing_support::CaseName);

}  // namespace

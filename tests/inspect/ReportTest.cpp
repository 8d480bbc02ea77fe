// What the inspector reports of a healthy host folder: the JSON document
// field by field, the text table, and what --check does to the plugins (it
// creates and releases instances and never calls a method).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "InspectedModules.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;
using testing_support::ModuleWith;
using testing_support::PluginGuid;

namespace {

// A lower-case copy, for paths the platform compares without case.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The sample plugins as a host ships them, and a test plugin whose every field differs from the defaults.
class HealthyHost : public testing::Test {
protected:
    HealthyHost() {
        host.AddModule(AVPM_TONE_SOURCE_DLL, AVPM_TONE_SOURCE_DLL);
        host.AddModule(AVPM_PCM_FILTERS_DLL, L"Filters\\" AVPM_PCM_FILTERS_DLL);
        TcModuleConfig config = OnePlugin(L"Odd Fields", 60, AVPF_MULTI_INSTANCE | 0x40000u);
        config.plugins[0].reserved1 = 0x11111111u;
        config.plugins[0].reserved2 = 0x22222222u;
        config.plugins[0].type = 0x1234u;
        host.AddTestPlugin(L"Extra\\AVPlugin_Odd.dll", config);
    }

    HostFolder host;
};

TEST_F(HealthyHost, JsonDocumentCarriesEveryFinding) {
    InspectorRun run = host.Inspect({L"--check", L"--json", L"--log"});
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    nlohmann::json d = run.Json();
    ASSERT_TRUE(d.is_object()) << run.out;

    EXPECT_EQ(d["passed"], true);
    EXPECT_EQ(d["isolated"], false);
    EXPECT_TRUE(Contains(d["summary"].get<std::string>(), "Result: OK - 4 plugins from 3 modules")) << d["summary"];
    EXPECT_EQ(Lower(d["manager"]["path"].get<std::string>()), Lower(Utf8(host.HostDir() + AVPM_MANAGER_DLL)));
    EXPECT_EQ(d["manager"]["version"], nlohmann::json({0x01000001, 1, 0}));
    EXPECT_EQ(Lower(d["root"].get<std::string>()), Lower(Utf8(host.PluginPath(L""))));

    // Registry order: the root's modules, then each subfolder's.
    ASSERT_EQ(d["plugins"].size(), 4u);
    EXPECT_EQ(d["plugins"][0]["name"], "Test Tone");
    nlohmann::json tone = PluginEntry(d, "Test Tone");
    EXPECT_EQ(tone["index"], 0);
    EXPECT_EQ(tone["id"], "{6A1F3C52-8E0B-4D0A-9B7E-21C4F1D0A001}");
    EXPECT_EQ(tone["type"], 0x43525341u);
    EXPECT_EQ(tone["flags"], 0u);
    EXPECT_EQ(tone["multiInstance"], false);
    EXPECT_EQ(tone["moduleIndex"], 0);
    EXPECT_EQ(Lower(tone["module"].get<std::string>()), Lower(Utf8(host.PluginPath(AVPM_TONE_SOURCE_DLL))));
    EXPECT_EQ(PluginEntry(d, "PCM Peak Meter")["moduleIndex"], 1);
    EXPECT_EQ(PluginEntry(d, "PCM Peak Meter")["module"], PluginEntry(d, "PCM Gain")["module"]);

    nlohmann::json odd = PluginEntry(d, "Odd Fields");
    GUID id = PluginGuid(60, 0);
    char idText[40];
    std::snprintf(idText, sizeof(idText), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    EXPECT_EQ(odd["id"], idText);
    EXPECT_EQ(odd["type"], 0x1234u);
    EXPECT_EQ(odd["flags"], 0x40010u);
    EXPECT_EQ(odd["multiInstance"], true);
    EXPECT_EQ(odd["reserved1"], 0x11111111u);
    EXPECT_EQ(odd["reserved2"], 0x22222222u);
    EXPECT_FALSE(odd.contains("duplicateOf"));

    ASSERT_EQ(d["modules"].size(), 3u);
    nlohmann::json filters = ModuleEntry(d, AVPM_PCM_FILTERS_DLL);
    EXPECT_EQ(filters["status"], "loaded");
    EXPECT_EQ(filters["relativePath"], "Filters\\" + Utf8(AVPM_PCM_FILTERS_DLL));
    EXPECT_EQ(filters["plugins"], nlohmann::json({PluginEntry(d, "PCM Gain")["index"], PluginEntry(d, "PCM Peak Meter")["index"]}));
    EXPECT_EQ(filters["problems"], nlohmann::json::array());
    EXPECT_EQ(d["skipped"], nlohmann::json::array());
    EXPECT_EQ(d["warnings"], nlohmann::json::array());

    ASSERT_EQ(d["checks"].size(), 4u);
    for (const nlohmann::json& check : d["checks"]) {
        EXPECT_EQ(check["outcome"], "passed") << check.dump();
        EXPECT_EQ(check["id"], d["plugins"][check["index"].get<size_t>()]["id"]);
    }
    EXPECT_TRUE(Contains(CheckEntry(d, "Test Tone")["summary"].get<std::string>(), "one instance at a time"));
    EXPECT_TRUE(Contains(CheckEntry(d, "PCM Gain")["summary"].get<std::string>(), "3 instances live at once"));

    // The manager's own lines, whole and in order.
    const nlohmann::json& log = d["log"];
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "Construction AVPluginManager Component.");
    EXPECT_EQ(Lower(log[1].get<std::string>()), Lower("InitPlugins,PluginPath = " + Utf8(host.PluginPath(L"")) + "."));
    EXPECT_EQ(log.back(), "Destruction AVPluginManager Component.");
}

TEST_F(HealthyHost, TextReportListsEveryPluginWithItsModule) {
    InspectorRun run = host.Inspect({});
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    for (const char* expected : {"Plugins: 4", "Test Tone", "single-instance", "PCM Gain", "multi-instance",
                                 "Filters\\AVPlugin_PcmFilters.dll", "Extra\\AVPlugin_Odd.dll",
                                 "Modules: 3 found, 3 loaded, 0 refused", "run with --check"}) {
        EXPECT_TRUE(Contains(run.out, expected)) << expected << " missing from:\n" << run.out;
    }
    EXPECT_FALSE(Contains(run.out, "log | ")) << "the manager's lines only with --log";

    InspectorRun logged = host.Inspect({L"--log"});
    EXPECT_TRUE(Contains(logged.out, "log | TryLoadPluginDll Successed,DllPath = ")) << logged.out;
}

// The folder written from the top with forward slashes: under Wine its Unix
// path, on Windows the same folder from the root of its drive.
std::wstring SlashedPath(const std::wstring& path) {
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixFileName != nullptr) {
        char* name = unixFileName(path.c_str());
        std::wstring text = name != nullptr ? std::wstring(name, name + std::strlen(name)) : path;
        HeapFree(GetProcessHeap(), 0, name);
        return text;
    }
    std::wstring fromRoot = path.substr(2);
    std::replace(fromRoot.begin(), fromRoot.end(), L'\\', L'/');
    return fromRoot;
}

TEST_F(HealthyHost, RootMayBeWrittenWithForwardSlashesFromTheTop) {
    // A leading slash starts a path here, not an option.
    std::wstring root = SlashedPath(host.PluginPath(L""));
    ASSERT_EQ(root[0], L'/');
    InspectorRun run = host.Inspect({L"--json", root});
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_EQ(Lower(run.Json()["root"].get<std::string>()), Lower(Utf8(host.PluginPath(L""))));
}

// --check creates and releases instances of each plugin, as the plugin's
// rules allow, and never calls Method1..Method9, whose meaning belongs to
// the plugin's own host; in-process and with --isolate alike. With
// --isolate on x86 the probe also calls each record's create function once
// itself (with no host) and destroys what it made, to check the stack.
class CheckCalls : public testing::TestWithParam<bool> {};

TEST_P(CheckCalls, CreateAndDestroyOnlyAndEveryInstanceIsReleased) {
    HostFolder host;
    host.AddTestPlugin(L"AVPlugin_Single.dll", OnePlugin(L"Single", 70));
    host.AddTestPlugin(L"Sub\\AVPlugin_Multi.dll", ModuleWith(2, 71, AVPF_MULTI_INSTANCE));
    std::vector<std::wstring> args = {L"--check"};
    if (GetParam()) args.push_back(L"--isolate");
    InspectorRun run = host.Inspect(args);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;

    std::map<std::string, int> creates;  // per module and plugin index, through the manager (with its host)
    std::map<std::string, int> probed;   // made by the probe itself (no host)
    std::map<std::string, int> destroys;
    for (const TcEvent& event : host.Journal()) {
        EXPECT_NE(event.kind, TC_EV_METHOD) << "method " << event.method << " of " << Utf8(event.module) << " called";
        std::string plugin = Utf8(event.module) + "#" + std::to_string(event.index);
        if (event.kind == TC_EV_CREATE) ++(event.host != nullptr ? creates : probed)[plugin];
        if (event.kind == TC_EV_DESTROY) ++destroys[plugin];
    }
    EXPECT_EQ(creates["AVPlugin_Single.dll#0"], 2) << "first instance, then again after its release";
    EXPECT_EQ(creates["AVPlugin_Multi.dll#0"], 3);
    EXPECT_EQ(creates["AVPlugin_Multi.dll#1"], 3);
#if defined(_WIN64)
    const int probeCreates = 0;
#else
    const int probeCreates = GetParam() ? 1 : 0;
#endif
    for (const char* plugin : {"AVPlugin_Single.dll#0", "AVPlugin_Multi.dll#0", "AVPlugin_Multi.dll#1"}) {
        EXPECT_EQ(probed[plugin], probeCreates) << plugin;
        EXPECT_EQ(destroys[plugin], creates[plugin] + probed[plugin]) << plugin << ": every instance is released again";
    }
}

TEST_P(CheckCalls, WithoutCheckNoInstanceIsMade) {
    HostFolder host;
    host.AddTestPlugin(L"AVPlugin_Single.dll", OnePlugin(L"Single", 72));
    std::vector<std::wstring> args;
    if (GetParam()) args.push_back(L"--isolate");
    InspectorRun run = host.Inspect(args);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    int infos = 0;
    for (const TcEvent& event : host.Journal()) {
        EXPECT_NE(event.kind, TC_EV_CREATE);
        EXPECT_NE(event.kind, TC_EV_METHOD);
        infos += event.kind == TC_EV_GETINFO ? 1 : 0;
    }
    // Described by the manager's scan; with --isolate that is the manager's probe
    // program, and once more the inspector's probe that calls the exports
    // through the stack check, while the inspector's own process loads nothing.
    EXPECT_EQ(infos, GetParam() ? 2 : 1) << "the journal saw the plugin being described";
}

INSTANTIATE_TEST_SUITE_P(Inspector, CheckCalls, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "Isolated" : "InProcess");
                         });

}  // namespace

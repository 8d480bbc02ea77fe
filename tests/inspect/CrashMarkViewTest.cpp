// avplugin-inspect --cache beside the crash marks a host leaves: a host
// killed while it loads a module leaves a mark naming it, and the view shows
// that module as what the next scan makes of it (a suspect after one death,
// crashed after a second), not as the registered entry the file still
// holds; a running host's mark reads as a load in progress. The view takes
// no mark: the next scan still finds it.
#include <gtest/gtest.h>

#include "HostSide/UniqueHandle.h"
#include "InspectedModules.h"
#include "InspectorHost.h"
#include "InspectorTest.h"
#include "TestModules.h"

using namespace inspect_tests;

namespace {

constexpr DWORD kCacheOnly = 0x1;  // AVSCAN_CACHE: a current entry's module is still loaded at the scan

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + (!text.empty() && text.back() == L'\\' ? L"\\" : L"") + L"\"";
}

// The cache tests' host program, beside the inspector and the manager, scanning
// the folder's plugins with the cache; with waitFlag, the killing module waits
// in its DllMain once it has made that file.
class DyingHost {
public:
    DyingHost(const HostFolder& folder, const std::wstring& cache, const std::wstring& waitFlag) {
        std::wstring command = Quoted(folder.HostDir() + AVPM_CACHE_CHILD) + L" " +
                               Quoted(folder.HostDir() + L"AVPlugins") + L" " + Quoted(cache) + L" " +
                               std::to_wstring(kCacheOnly);
        if (!waitFlag.empty()) SetEnvironmentVariableW(L"AVTC_WAIT_IN_DLLMAIN", waitFlag.c_str());
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
        DWORD error = GetLastError();
        SetEnvironmentVariableW(L"AVTC_WAIT_IN_DLLMAIN", nullptr);
        if (!started) {
            ADD_FAILURE() << "cannot start the host: " << error;
            return;
        }
        CloseHandle(process.hThread);
        m_process = hostside::UniqueHandle(process.hProcess);
    }

    // True once the module said it is in its DllMain (its host loading it).
    bool WaitInDllMain(const std::wstring& flag) {
        for (int wait = 0; m_process && wait < 6000; ++wait) {
            if (GetFileAttributesW(flag.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
            if (WaitForSingleObject(m_process.Get(), 20) == WAIT_OBJECT_0) return false;  // it ended by itself
        }
        return false;
    }
    // Ends it from outside, as a user or a crash would, and waits until it is gone.
    void Kill() {
        if (!m_process) return;
        TerminateProcess(m_process.Get(), 1);
        EXPECT_EQ(WaitForSingleObject(m_process.Get(), 60000), WAIT_OBJECT_0);
    }
    DWORD Wait() {
        DWORD code = 1000;
        if (!m_process) return code;
        EXPECT_EQ(WaitForSingleObject(m_process.Get(), 120000), WAIT_OBJECT_0) << "the host did not end";
        GetExitCodeProcess(m_process.Get(), &code);
        return code;
    }

private:
    hostside::UniqueHandle m_process;
};

// What the view says of the killing module, and of the sample beside it, in JSON and in text.
struct Seen {
    nlohmann::json killer;
    nlohmann::json tone;
    std::string text;
};

Seen View(const HostFolder& folder, const std::wstring& cache) {
    Seen seen;
    InspectorRun run = folder.Inspect({L"--cache", cache, L"--json"});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    nlohmann::json d = run.Json();
    if (!d.is_object() || !d["modules"].is_array()) {
        ADD_FAILURE() << "no JSON document:\n" << run.out << run.err;
        return seen;
    }
    if (const nlohmann::json* killer = ModuleNamed(d["modules"], "AVPlugin_Killer.dll")) seen.killer = *killer;
    if (const nlohmann::json* tone = ModuleNamed(d["modules"], "AVPlugin_ToneSource.dll")) seen.tone = *tone;
    EXPECT_EQ(d["modules"].size(), 2u) << run.out;
    seen.text = PlainLines(folder.Inspect({L"--cache", cache}).out);
    return seen;
}

std::string MarkValue(const nlohmann::json& module, const char* key) {
    const nlohmann::json& mark = module.value("crashMark", nlohmann::json());
    return mark.is_object() ? mark.value(key, "") : std::string("(no mark)");
}

bool MarkSays(const nlohmann::json& module, const char* key) {
    const nlohmann::json& mark = module.value("crashMark", nlohmann::json());
    return mark.is_object() && mark.value(key, false);
}

TEST(InspectorCrashMarks, AModuleAHostDiedLoadingIsShownAsSuchNotAsRegistered) {
    HostFolder folder;
    folder.AddBesideInspector(AVPM_CACHE_CHILD);
    folder.AddModule(AVPM_KILLS_PLUGIN_DLL, L"AVPlugin_Killer.dll");
    folder.AddModule(AVPM_TONE_SOURCE_DLL, L"AVPlugin_ToneSource.dll");
    const std::wstring cache = folder.HostDir() + L"plugins.cache";
    const std::wstring flag = folder.HostDir() + L"in-dllmain.flag";

    // A first host's scan leaves both modules registered in the file, and no mark.
    ASSERT_EQ(DyingHost(folder, cache, L"").Wait(), 2u) << "the host registers one plugin of each module";
    Seen clean = View(folder, cache);
    EXPECT_EQ(clean.killer.value("state", ""), "registered") << clean.text;
    EXPECT_TRUE(clean.killer.value("crashMark", nlohmann::json(1)).is_null()) << clean.killer.dump();

    // The next host loads the module again (its entry current, no loading on
    // use) and is killed there. While it lives, its mark is a load in progress.
    DyingHost second(folder, cache, flag);
    ASSERT_TRUE(second.WaitInDllMain(flag)) << "the host never reached the module's DllMain";
    Seen loading = View(folder, cache);
    EXPECT_EQ(loading.killer.value("state", ""), "registered") << loading.killer.dump();
    EXPECT_NE(MarkValue(loading.killer, "file").find("plugins.cache."), std::string::npos) << loading.killer.dump();
    EXPECT_TRUE(MarkSays(loading.killer, "hostRunning")) << loading.killer.dump();
    EXPECT_TRUE(Contains(loading.text, "a running host is loading it now (its crash mark plugins.cache.")) << loading.text;
    second.Kill();

    Seen died = View(folder, cache);
    EXPECT_EQ(died.killer.value("state", ""), "suspect") << died.killer.dump();
    EXPECT_EQ(died.killer.value("stateInFile", ""), "registered") << died.killer.dump();
    EXPECT_EQ(MarkValue(died.killer, "nextScan"), "suspect") << died.killer.dump();
    EXPECT_TRUE(MarkSays(died.killer, "hostDied")) << died.killer.dump();
    EXPECT_EQ(died.killer["records"].size(), 1u) << "the file's records are still shown";
    EXPECT_EQ(died.tone.value("state", ""), "registered") << died.tone.dump();
    EXPECT_TRUE(died.tone.value("crashMark", nlohmann::json(1)).is_null()) << died.tone.dump();
    const std::string killerPath = died.killer.value("path", "?");
    EXPECT_TRUE(Contains(died.text, "\n  suspect  " + killerPath + "\n")) << died.text;
    EXPECT_FALSE(Contains(died.text, "\n  registered  " + killerPath + "\n")) << died.text;
    EXPECT_TRUE(Contains(died.text, "\n    a host died loading it: the next scan takes it as a suspect, probed or "
                                    "loaded once more (crash mark plugins.cache."))
        << died.text;

    // The view took no mark: a third host, without the probe to clear the
    // suspect, takes it, loads the module once more under a mark that says a
    // host died before, and is killed there too.
    folder.RemoveBesideInspector(AVPM_SCANNER_EXE);
    DeleteFileW(flag.c_str());
    DyingHost third(folder, cache, flag);
    ASSERT_TRUE(third.WaitInDllMain(flag)) << "the mark was gone: the suspect was not loaded once more";
    third.Kill();
    Seen twice = View(folder, cache);
    EXPECT_EQ(twice.killer.value("state", ""), "crashed") << twice.killer.dump();
    EXPECT_EQ(MarkValue(twice.killer, "nextScan"), "crashed") << twice.killer.dump();
    EXPECT_TRUE(Contains(twice.text, "\n  crashed  " + killerPath + "\n")) << twice.text;
    EXPECT_TRUE(Contains(twice.text, "\n    a host died loading it, a second time: the next scan holds it as crashed"))
        << twice.text;
}

// A module the file has no entry for yet (added since the file was
// written) whose host died loading it: shown from its mark alone.
TEST(InspectorCrashMarks, AModuleWithoutAnEntryIsShownFromItsMark) {
    HostFolder folder;
    folder.AddBesideInspector(AVPM_CACHE_CHILD);
    folder.AddModule(AVPM_TONE_SOURCE_DLL, L"AVPlugin_ToneSource.dll");
    const std::wstring cache = folder.HostDir() + L"plugins.cache";
    const std::wstring flag = folder.HostDir() + L"in-dllmain.flag";
    ASSERT_EQ(DyingHost(folder, cache, L"").Wait(), 1u);

    folder.AddModule(AVPM_KILLS_PLUGIN_DLL, L"AVPlugin_Killer.dll");
    DyingHost host(folder, cache, flag);
    ASSERT_TRUE(host.WaitInDllMain(flag)) << "the host never reached the module's DllMain";
    host.Kill();

    Seen died = View(folder, cache);
    ASSERT_TRUE(died.killer.is_object()) << "the module a host died loading is not shown:\n" << died.text;
    EXPECT_EQ(died.killer.value("state", ""), "suspect") << died.killer.dump();
    EXPECT_EQ(died.killer.value("stateInFile", ""), "none") << died.killer.dump();
    EXPECT_EQ(died.killer.value("onDisk", ""), "current") << died.killer.dump();
    EXPECT_TRUE(MarkSays(died.killer, "hostDied")) << died.killer.dump();
    EXPECT_EQ(died.tone.value("state", ""), "registered") << died.tone.dump();
    const std::string killerPath = died.killer.value("path", "?");
    EXPECT_TRUE(Contains(died.text, "\n  suspect  " + killerPath + "\n")) << died.text;
    EXPECT_TRUE(Contains(died.text, "\n    no entry in the file\n    a host died loading it: ")) << died.text;
}

}  // namespace

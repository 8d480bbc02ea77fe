// A scan cancelled or told to skip keeps what the cache remembers of the
// modules it did not settle: their entries stay in the file as they were,
// so the next start neither loads a module remembered as refused into the
// host nor probes a crashed or hung one again. In the cache without
// isolation and with it; after the scan's own write and after a
// RetryModule's.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "CaseName.h"
#include "ProbeModules.h"

using namespace cache_tests;

namespace {

// What the remembered module is, and the mode that remembers it.
struct Remembered {
    const char* what;
    DWORD flags;
    DWORD state;  // what the first scan made of it, remembered after
};
const Remembered kRemembered[] = {
    {"RefusedInTheHost", AVSCAN_CACHE, AVMODULE_REFUSED},
    {"HungInTheProbe", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, AVMODULE_HUNG},
    {"CrashedInTheProbe", AVSCAN_ISOLATE | AVSCAN_CACHE, AVMODULE_CRASHED},
};

// How the second scan leaves the remembered module (the second of two)
// unsettled; whether the first module changed before it (so that the scan
// writes the file at its end), and whether RetryModule of the first writes
// the file after it.
enum class Interruption {
    CancelAtItsStart,        // the first module taken up (settled, unless that means loading it here), then the cancel
    CancelAtTheFirstsStart,  // nothing taken up
    SkipAtItsStart,          // the scan goes on, without it
};
struct Interrupted {
    const char* what;
    Interruption how;
    bool firstChanged;
    bool retryTheFirst;
};
const Interrupted kInterruptions[] = {
    {"CancelAtItsStart", Interruption::CancelAtItsStart, false, false},
    {"CancelAtTheFirstsStart", Interruption::CancelAtTheFirstsStart, false, false},
    {"SkipAtItsStart", Interruption::SkipAtItsStart, false, false},
    {"FirstChangedThenCancelAtItsStart", Interruption::CancelAtItsStart, true, false},
    {"FirstChangedThenSkipAtItsStart", Interruption::SkipAtItsStart, true, false},
    {"CancelAtItsStartThenRetryTheFirst", Interruption::CancelAtItsStart, false, true},
    {"SkipAtItsStartThenRetryTheFirst", Interruption::SkipAtItsStart, false, true},
};

struct Case {
    std::string what;
    Remembered module;
    Interrupted interruption;
};
void PrintTo(const Case& test, std::ostream* out) { *out << test.what; }

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Remembered& module : kRemembered) {
        for (const Interrupted& interruption : kInterruptions) {
            cases.push_back({std::string(module.what) + "_" + interruption.what, module, interruption});
        }
    }
    return cases;
}

struct Answers {
    std::wstring first;
    std::wstring second;
    Interruption how;

    static DWORD STDMETHODCALLTYPE Call(void* context, const AVScanProgress* progress) {
        const Answers& self = *static_cast<const Answers*>(context);
        if (progress->event != AVSCANEV_MODULE_START || progress->path == nullptr) return AVSCANCB_CONTINUE;
        const bool first = self.first == progress->path;
        const bool second = self.second == progress->path;
        switch (self.how) {
            case Interruption::CancelAtTheFirstsStart: return first ? AVSCANCB_CANCEL : AVSCANCB_CONTINUE;
            case Interruption::SkipAtItsStart: return second ? AVSCANCB_SKIP : AVSCANCB_CONTINUE;
            case Interruption::CancelAtItsStart: return second ? AVSCANCB_CANCEL : AVSCANCB_CONTINUE;
        }
        return AVSCANCB_CONTINUE;
    }
};

// Lines naming path that contain text.
int LinesAbout(const std::vector<std::wstring>& lines, const std::wstring& text, const std::wstring& path) {
    int count = 0;
    for (const std::wstring& line : lines) {
        count += line.find(text) != std::wstring::npos && line.find(L"DllPath = " + path + L".") != std::wstring::npos;
    }
    return count;
}

class InterruptedScan : public CacheFixture, public testing::WithParamInterface<Case> {
protected:
    // A fresh manager scanning the tree with flags, told of its progress when answers is not null.
    Scanned ScanWith(DWORD flags, Answers* answers) {
        Scanned scanned(manager.Module(), host.AsHost());
        if (scanned.Get() == nullptr) {
            ADD_FAILURE() << "no manager";
            return scanned;
        }
        const std::wstring cacheFile = CacheFile();
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        options.cacheFile = cacheFile.c_str();
        // The hanging module is found hung in a second, well past what a good one takes under load (under 0.1 s).
        options.probeTimeoutMs = (flags & AVSCAN_ISOLATE) != 0 ? 1000 : 0;
        options.probes = (flags & AVSCAN_ISOLATE) != 0 ? 1 : 0;
        options.progress = answers != nullptr ? &Answers::Call : nullptr;
        options.progressContext = answers;
        EXPECT_EQ(scanned->SetScanOptions(&options), S_OK);
        host.ClearLines();
        EXPECT_EQ(scanned->InitPlugins(tree.Root().c_str()), S_OK);
        return scanned;
    }

    std::wstring LayRemembered(const Remembered& module) {
        if (module.state == AVMODULE_HUNG) return tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"AVPlugin_B.dll");
        if (module.state == AVMODULE_CRASHED) return tree.CopyModule(AVPM_HOSTILE_COUNT_AV_DLL, L"AVPlugin_B.dll");
        TcModuleConfig refused = ModuleWith(1, 2);
        refused.countResult = E_FAIL;
        return LayPlugin(tree, L"AVPlugin_B.dll", refused);
    }
};

TEST_P(InterruptedScan, KeepsTheVerdictsOfTheModulesItDidNotSettle) {
    const Case& test = GetParam();
    const DWORD flags = test.module.flags;
    const bool isolated = (flags & AVSCAN_ISOLATE) != 0;
    const std::wstring first = isolated ? tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll")
                                        : LayPlugin(tree, L"AVPlugin_A.dll", ModuleWith(1, 1));
    const std::wstring second = LayRemembered(test.module);

    {
        Scanned scanned = ScanWith(flags, nullptr);
        std::vector<Status> statuses = Statuses(scanned.Get());
        ASSERT_EQ(statuses.size(), 2u);
        ASSERT_EQ(statuses[1].path, second);
        ASSERT_EQ(statuses[1].state, test.module.state) << "the first scan did not find what the test needs";
    }
    ASSERT_EQ(CachedPaths(CacheFile()).size(), 2u);

    if (test.interruption.firstChanged) {
        Touch(first, 10);
    }
    bool firstForgotten = false;
    {
        Answers answers{first, second, test.interruption.how};
        Scanned scanned = ScanWith(flags, &answers);
        std::vector<Status> statuses = Statuses(scanned.Get());
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(statuses[1].state, AVMODULE_SKIPPED);
        // A cancel skips a module taken up that would be loaded here (isolated, loading at once).
        const bool firstSkipped = test.interruption.how == Interruption::CancelAtTheFirstsStart ||
                                  (test.interruption.how == Interruption::CancelAtItsStart && isolated &&
                                   (flags & AVSCAN_LOAD_ON_USE) == 0 && !test.interruption.firstChanged);
        EXPECT_EQ(statuses[0].state == AVMODULE_SKIPPED, firstSkipped);
        EXPECT_EQ(LinesAbout(host.Lines(), L"TryLoadPluginDll,skipped", second), 1);
        IAVPluginManager3* third = nullptr;
        ASSERT_EQ(scanned->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
        if (test.interruption.retryTheFirst) {
            EXPECT_EQ(third->RetryModule(0), firstSkipped ? S_FALSE : S_OK);
            firstForgotten = !firstSkipped;
        } else {
            // The file holds what this manager knows: a rescan of the same tree does not write it.
            FILETIME before = LastWrite(CacheFile());
            EXPECT_EQ(third->Rescan(), S_OK);
            FILETIME after = LastWrite(CacheFile());
            EXPECT_EQ(CompareFileTime(&before, &after), 0) << "a rescan wrote the cache for nothing";
        }
        third->Release();
        EXPECT_EQ(LinesContaining(host.Lines(), L"RegistryCache,file cannot be written"), 0);
    }
    const std::vector<std::wstring> cached = CachedPaths(CacheFile());
    EXPECT_NE(std::find(cached.begin(), cached.end(), second), cached.end())
        << "the file lost the entry of the module the scan did not settle";

    // The next start has it remembered: not loaded into the host, not probed.
    Scanned scanned = ScanWith(flags, nullptr);
    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1].state, test.module.state);
    EXPECT_NE(statuses[1].flags & AVMODULEF_REMEMBERED, 0u) << "it was loaded or probed again";
    EXPECT_EQ(LinesAbout(host.Lines(), L"TryLoadPluginDll,PluginDll = ", second), 0) << "loaded into the host again";
    EXPECT_EQ(LinesAbout(host.Lines(), L"TryLoadPluginDll,isolated probe,Verdict = ", second), 0) << "probed again";
    if (isolated) {
        EXPECT_EQ(LinesAbout(host.Lines(), L"TryLoadPluginDll,isolated probe,Verdict = ", first), firstForgotten ? 1 : 0)
            << "the first module's entry: forgotten by RetryModule alone";
    }
}

INSTANTIATE_TEST_SUITE_P(Cache, InterruptedScan, testing::ValuesIn(Cases()), testing_support::CaseName);

}  // namespace

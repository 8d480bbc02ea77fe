// IAVPluginManager3 through the built DLL, as a host that draws a scan's
// progress uses it: the interface and its arguments, options of both sizes,
// the events of a scan over good, refused, crashing and hanging modules,
// a skip and a cancel (from the progress function and from another thread),
// a progress function that calls the manager, and what GetScanResult says
// of the scan as a whole.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheFileCheck.h"
#include "CacheTestSupport.h"
#include "ProbeModules.h"
#include "ProbeTestSupport.h"
#include "ThirdFromC.h"

using namespace cache_tests;
using probe_tests::ChildProcesses;

namespace {

const wchar_t kProbeProgram[] = L"avplugin-scan.exe";

// One call of the progress function, as it was told.
struct Event {
    DWORD event;
    LONG index;
    LONG total;
    LONG done;
    DWORD state;
    DWORD elapsedMs;
    DWORD timeoutMs;
    std::wstring path;
};

// The host's progress function: records every call and answers as decide says.
// How soon a skip or a cancel ends a probe that would otherwise wait for its
// module's timeout of a minute: ending it takes milliseconds; far above that
// for a loaded machine, far below the timeout and the test runner's.
constexpr ULONGLONG kEndedWithinMs = 20000;

struct Progress {
    std::vector<Event> events;
    std::function<DWORD(const AVScanProgress&)> decide;
    DWORD sizeSeen = 0;

    static DWORD STDMETHODCALLTYPE Call(void* context, const AVScanProgress* progress) {
        Progress& self = *static_cast<Progress*>(context);
        self.sizeSeen = progress->cbSize;
        self.events.push_back({progress->event, progress->index, progress->total, progress->done, progress->state,
                               progress->elapsedMs, progress->timeoutMs,
                               progress->path != nullptr ? progress->path : L""});
        return self.decide ? self.decide(*progress) : AVSCANCB_CONTINUE;
    }
    int Count(DWORD event, LONG index) const {
        int count = 0;
        for (const Event& e : events) count += e.event == event && e.index == index ? 1 : 0;
        return count;
    }
};

IAVPluginManager3* Third(IAVPluginManager2* manager) {
    IAVPluginManager3* third = nullptr;
    EXPECT_EQ(manager->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
    return third;
}

AVScanResult ResultOf(IAVPluginManager3* manager) {
    AVScanResult result;
    std::memset(&result, 0xCC, sizeof result);
    result.cbSize = sizeof result;
    EXPECT_EQ(manager->GetScanResult(&result), S_OK);
    return result;
}

class ScanProgress : public CacheFixture {
protected:
    void TearDown() override {
        if (third != nullptr) third->Release();
        third = nullptr;
        scanned.Reset();
        CacheFixture::TearDown();
    }

    // A fresh manager with these options, its third interface in third.
    void Make(DWORD flags, DWORD timeoutMs, Progress* progress, const wchar_t* scanner = nullptr, DWORD probes = 0) {
        if (third != nullptr) third->Release();
        third = nullptr;
        scanned = Scanned(manager.Module(), host.AsHost());
        ASSERT_NE(scanned.Get(), nullptr);
        third = Third(scanned.Get());
        ASSERT_NE(third, nullptr);
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        cacheFile = CacheFile();
        options.cacheFile = (flags & AVSCAN_CACHE) != 0 ? cacheFile.c_str() : nullptr;
        options.scanner = scanner;
        options.probeTimeoutMs = (flags & AVSCAN_ISOLATE) != 0 ? timeoutMs : 0;
        options.probes = probes;
        options.progress = progress != nullptr ? &Progress::Call : nullptr;
        options.progressContext = progress;
        ASSERT_EQ(third->SetScanOptions(&options), S_OK);
        host.ClearLines();
    }
    void Run() { ASSERT_EQ(third->InitPlugins(tree.Root().c_str()), S_OK); }

    std::wstring cacheFile;
    Scanned scanned;
    IAVPluginManager3* third = nullptr;
};

TEST_F(ScanProgress, TheThirdInterfaceIsTheSameObjectAndChecksItsArguments) {
    Make(0, 0, nullptr);
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(third->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(scanned->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    a->Release();
    b->Release();
    IAVPluginManager2* second = nullptr;
    ASSERT_EQ(third->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(static_cast<IAVPluginManager2*>(third), second) << "one object, the third interface extending the second";
    second->Release();

    AVScanResult result = {};
    result.cbSize = sizeof result;
    EXPECT_EQ(third->GetScanResult(nullptr), E_POINTER);
    EXPECT_EQ(third->GetScanResult(&result), HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) << "before any scan";
    EXPECT_EQ(third->Rescan(), HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) << "before any scan";
    EXPECT_EQ(third->CancelScan(), S_FALSE) << "no scan runs";
    EXPECT_EQ(third->RetryModule(0), E_INVALIDARG);

    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    Run();
    for (DWORD size : {0ul, 52ul, 60ul, 20ul}) {
        AVScanResult untouched;
        std::memset(&untouched, 0x5A, sizeof untouched);
        untouched.cbSize = size;
        AVScanResult copy = untouched;
        EXPECT_EQ(third->GetScanResult(&untouched), E_INVALIDARG) << size;
        EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0) << "changed for cbSize " << size;
    }
    result = ResultOf(third);
    EXPECT_EQ(result.cbSize, sizeof result);
    EXPECT_EQ(result.modules, 1);
    EXPECT_EQ(result.loaded, 1);
    EXPECT_EQ(result.plugins, 2);
    EXPECT_EQ(result.flags, 0u);
    EXPECT_EQ(result.probesStarted, 0u);
    EXPECT_EQ(third->CancelScan(), S_FALSE) << "the scan has ended";
    for (LONG index : {-1L, 1L}) EXPECT_EQ(third->RetryModule(index), E_INVALIDARG) << index;
    EXPECT_EQ(third->RetryModule(0), S_FALSE) << "without the cache nothing is remembered";
}

// A host built against the second interface's header passes the smaller
// block: what lies after it is never read, however it looks.
TEST_F(ScanProgress, OptionsOfBothSizesAreTakenAndTheNewFieldsAreChecked) {
    Make(0, 0, nullptr);
    struct {
        AVScanOptions options;
        unsigned char after[64];
    } block;
    std::memset(&block, 0xA5, sizeof block);  // a progress pointer there would be called and crash
    block.options.cbSize = AVSCAN_OPTIONS_SIZE2;
    block.options.flags = AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE;
    block.options.cacheFile = nullptr;
    block.options.scanner = nullptr;
    block.options.probeTimeoutMs = 3000;
    ASSERT_EQ(third->SetScanOptions(&block.options), S_OK);
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_B.dll");
    Run();
    EXPECT_EQ(third->GetPluginCount(), 4);
    EXPECT_GE(ResultOf(third).probesStarted, 1u) << "the old block's isolation gets parallel probes by default";

    struct SizeCase {
        const char* what;
        DWORD cbSize;
        DWORD flags;
        DWORD probes;
        HRESULT expected;
    };
    const DWORD full = sizeof(AVScanOptions);
    const SizeCase cases[] = {
        {"the new size", full, AVSCAN_ISOLATE, 0, S_OK},
        {"the second interface's size", AVSCAN_OPTIONS_SIZE2, AVSCAN_ISOLATE, 0, S_OK},
        {"between the two", AVSCAN_OPTIONS_SIZE2 + 4, AVSCAN_ISOLATE, 0, E_INVALIDARG},
        {"one probe", full, AVSCAN_ISOLATE, 1, S_OK},
        {"32 probes", full, AVSCAN_ISOLATE, 32, S_OK},
        {"33 probes", full, AVSCAN_ISOLATE, 33, E_INVALIDARG},
        {"probes without isolation", full, AVSCAN_CACHE, 2, E_INVALIDARG},
        {"probes 0 without isolation", full, AVSCAN_CACHE, 0, S_OK},
    };
    for (const SizeCase& c : cases) {
        Scanned fresh(manager.Module(), host.AsHost());
        AVScanOptions options = {};
        options.cbSize = c.cbSize;
        options.flags = c.flags;
        options.cacheFile = (c.flags & AVSCAN_CACHE) != 0 ? cacheFile.c_str() : nullptr;
        std::wstring file = CacheFile();
        options.cacheFile = (c.flags & AVSCAN_CACHE) != 0 ? file.c_str() : nullptr;
        options.probes = c.probes;
        EXPECT_EQ(fresh->SetScanOptions(&options), c.expected) << c.what;
    }
}

// A default scan given only a progress function: the same lines as
// without one, and begin, start and done per module in walk order, end.
TEST_F(ScanProgress, ADefaultScanTellsEachModuleAndKeepsItsLines) {
    tree.MakeDir(L"sub");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"sub\\AVPlugin_B.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_C.dll");
    Scan(0).Reset();
    std::vector<std::wstring> plain = host.Lines();
    Progress progress;
    Make(0, 0, &progress);
    Run();
    std::vector<std::wstring> told = host.Lines();
    // The construction line of the first manager is not in the second's.
    ASSERT_FALSE(plain.empty());
    std::vector<std::wstring> plainScan(plain.begin() + 1, plain.end() - 1);  // without construction and destruction
    std::vector<std::wstring> toldScan(told.begin(), told.end());
    EXPECT_EQ(toldScan, plainScan);

    const std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 3u);
    ASSERT_EQ(progress.events.size(), 2u + 2 * 3);
    EXPECT_EQ(progress.sizeSeen, sizeof(AVScanProgress));
    EXPECT_EQ(progress.events.front().event, AVSCANEV_BEGIN);
    EXPECT_EQ(progress.events.front().total, 3);
    EXPECT_EQ(progress.events.front().index, -1);
    EXPECT_EQ(progress.events.back().event, AVSCANEV_END);
    EXPECT_EQ(progress.events.back().done, 3);
    for (LONG i = 0; i < 3; ++i) {
        const Event& start = progress.events[1 + 2 * i];
        const Event& done = progress.events[2 + 2 * i];
        EXPECT_EQ(start.event, AVSCANEV_MODULE_START);
        EXPECT_EQ(done.event, AVSCANEV_MODULE_DONE);
        EXPECT_EQ(start.index, i);
        EXPECT_EQ(done.index, i);
        EXPECT_EQ(start.path, statuses[i].path);
        EXPECT_EQ(done.state, statuses[i].state);
        EXPECT_EQ(done.done, i + 1);
    }
}

// An isolated scan over good, refused, crashing and hanging modules: each
// module starts and ends once, with the state its status has; the waiting
// events name the hanging module with its timeout.
TEST_F(ScanProgress, AnIsolatedScanTellsEveryModuleOnceAndWhatItWaitsFor) {
    const DWORD timeout = 1000;
    tree.MakeDir(L"sub");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    tree.CopyModule(AVPM_HOSTILE_MANY_RECORDS_DLL, L"AVPlugin_B.dll");
    tree.CopyModule(AVPM_HOSTILE_COUNT_AV_DLL, L"AVPlugin_C.dll");
    std::wstring hang = tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"sub\\AVPlugin_D.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"sub\\AVPlugin_E.dll");
    Progress progress;
    Make(AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE, timeout, &progress);
    Run();
    const std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 5u);
    std::vector<DWORD> states;
    for (const Status& s : statuses) states.push_back(s.state);
    EXPECT_EQ(states, (std::vector<DWORD>{AVMODULE_DEFERRED, AVMODULE_REFUSED, AVMODULE_CRASHED, AVMODULE_HUNG,
                                           AVMODULE_DEFERRED}));
    ASSERT_GE(progress.events.size(), 12u);
    EXPECT_EQ(progress.events.front().event, AVSCANEV_BEGIN);
    EXPECT_EQ(progress.events.front().total, 5);
    EXPECT_EQ(progress.events.back().event, AVSCANEV_END);
    std::map<LONG, int> started;
    for (std::size_t i = 1; i + 1 < progress.events.size(); ++i) {
        const Event& e = progress.events[i];
        ASSERT_GE(e.index, 0) << "a scan-wide event in the middle";
        ASSERT_LT(e.index, 5);
        if (e.event == AVSCANEV_MODULE_START) {
            EXPECT_EQ(started[e.index]++, 0) << "started twice: " << e.index;
            EXPECT_EQ(e.path, statuses[e.index].path);
        } else if (e.event == AVSCANEV_MODULE_DONE) {
            EXPECT_EQ(started[e.index], 1) << "done before its start: " << e.index;
            EXPECT_EQ(e.state, statuses[e.index].state) << e.index;
        } else {
            EXPECT_EQ(e.event, AVSCANEV_WAITING);
            EXPECT_EQ(started[e.index], 1) << "waiting for a module not started: " << e.index;
            EXPECT_EQ(e.timeoutMs, timeout);
            EXPECT_LE(e.elapsedMs, timeout + 1000);
        }
    }
    for (LONG i = 0; i < 5; ++i) EXPECT_EQ(progress.Count(AVSCANEV_MODULE_DONE, i), 1) << i;
    EXPECT_GE(progress.Count(AVSCANEV_WAITING, 3), 1) << "no waiting event for the hanging module";
    LONG hangIndex = 3;
    EXPECT_EQ(statuses[hangIndex].path, hang);

    AVScanResult result = ResultOf(third);
    EXPECT_EQ(result.modules, 5);
    EXPECT_EQ(result.deferred, 2);
    EXPECT_EQ(result.refused, 1);
    EXPECT_EQ(result.crashed, 1);
    EXPECT_EQ(result.hung, 1);
    EXPECT_EQ(result.skipped, 0);
    EXPECT_EQ(result.plugins, 4);
    EXPECT_EQ(result.flags, 0u);
    EXPECT_GE(result.probesStarted, 3u) << "a new probe after the crash and after the hang";
}

// A skip of the hanging module while it is probed ends its probe: it is
// skipped, not hung, the modules after it are handled, and it is not
// remembered, so the next scan tries it again.
TEST_F(ScanProgress, ASkippedProbeEndsAndTheModuleIsTriedAgainNextTime) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    std::wstring hang = tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"AVPlugin_B.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_C.dll");
    const DWORD flags = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    Progress progress;
    ULONGLONG skippedAt = 0;
    ULONGLONG doneAt = 0;
    progress.decide = [&](const AVScanProgress& p) {
        if (p.event == AVSCANEV_MODULE_DONE && hang == p.path) doneAt = GetTickCount64();
        if (p.event != AVSCANEV_WAITING || hang != p.path) return static_cast<DWORD>(AVSCANCB_CONTINUE);
        if (skippedAt == 0) skippedAt = GetTickCount64();
        return static_cast<DWORD>(AVSCANCB_SKIP);
    };
    Make(flags, 60000, &progress);  // without the skip it would wait a minute: the bound below fails first
    Run();
    // The skip ended the probe: the module was done at once, not at its
    // timeout (a probe's end takes milliseconds; the bound is for a loaded machine).
    ASSERT_NE(skippedAt, 0u) << "the host was never asked while the module hung";
    ASSERT_NE(doneAt, 0u);
    EXPECT_LT(doneAt - skippedAt, kEndedWithinMs) << "the skip did not end the probe";
    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[1].state, AVMODULE_SKIPPED);
    EXPECT_EQ(statuses[1].path, hang);
    EXPECT_EQ(statuses[1].plugins, 0);
    EXPECT_FALSE(statuses[1].reason.empty());
    EXPECT_EQ(statuses[2].state, AVMODULE_DEFERRED);
    EXPECT_EQ(third->GetPluginCount(), 4);
    EXPECT_TRUE(ChildProcesses(kProbeProgram).empty()) << "a probe outlived InitPlugins";
    AVScanResult result = ResultOf(third);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.flags & AVSCANR_CANCELLED, 0u);
    EXPECT_EQ(third->RetryModule(1), S_FALSE) << "a skipped module is not remembered";

    // The next scan probes it again (and, with a short timeout, finds it hung).
    Make(flags, 300, nullptr);
    Run();
    statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[1].state, AVMODULE_HUNG);
    EXPECT_EQ(statuses[1].flags & AVMODULEF_REMEMBERED, 0u);
    EXPECT_NE(statuses[0].flags & AVMODULEF_REMEMBERED, 0u);
}

// A skip at a module's start: it is not loaded (in a default scan either).
TEST_F(ScanProgress, AModuleSkippedAtItsStartIsNotLoaded) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    std::wstring skipped = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_B.dll");
    for (DWORD flags : {0u, static_cast<unsigned>(AVSCAN_ISOLATE), static_cast<unsigned>(AVSCAN_CACHE)}) {
        Progress progress;
        progress.decide = [](const AVScanProgress& p) {
            return p.event == AVSCANEV_MODULE_START && p.index == 1 ? AVSCANCB_SKIP : AVSCANCB_CONTINUE;
        };
        Make(flags, 3000, &progress);
        Run();
        std::vector<Status> statuses = Statuses(scanned.Get());
        ASSERT_EQ(statuses.size(), 2u) << flags;
        EXPECT_EQ(statuses[0].state, AVMODULE_LOADED) << flags;
        EXPECT_EQ(statuses[1].state, AVMODULE_SKIPPED) << flags;
        EXPECT_EQ(GetModuleHandleW(skipped.c_str()), nullptr) << "a skipped module was loaded; flags " << flags;
        EXPECT_EQ(third->GetPluginCount(), 2) << flags;
        EXPECT_EQ(progress.Count(AVSCANEV_MODULE_DONE, 1), 1) << flags;
        EXPECT_EQ(LinesContaining(host.Lines(), L"TryLoadPluginDll,skipped,DllPath = " + skipped + L"."), 1) << flags;
    }
}

// A cancel from the progress function once the second module is done:
// what was settled stays registered and remembered, the rest is skipped
// (in flight or not yet taken up), and the next scan tries only those.
TEST_F(ScanProgress, ACancelKeepsWhatWasSettledAndSkipsTheRest) {
    for (const wchar_t* name : {L"AVPlugin_A.dll", L"AVPlugin_B.dll", L"AVPlugin_C.dll", L"AVPlugin_D.dll"}) {
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, name);
    }
    const DWORD flags = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    Progress progress;
    progress.decide = [](const AVScanProgress& p) {
        return p.event == AVSCANEV_MODULE_DONE && p.index == 1 ? AVSCANCB_CANCEL : AVSCANCB_CONTINUE;
    };
    // One probe: with several, a later module's answer may be in before the
    // cancel, and such a module is registered (loading on use) rather than skipped.
    Make(flags, 3000, &progress, nullptr, 1);
    Run();
    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0].state, AVMODULE_DEFERRED);
    EXPECT_EQ(statuses[1].state, AVMODULE_DEFERRED);
    EXPECT_EQ(statuses[2].state, AVMODULE_SKIPPED);
    EXPECT_EQ(statuses[3].state, AVMODULE_SKIPPED);
    EXPECT_EQ(third->GetPluginCount(), 4);
    EXPECT_EQ(progress.events.back().event, AVSCANEV_END);
    AVScanResult result = ResultOf(third);
    EXPECT_NE(result.flags & AVSCANR_CANCELLED, 0u);
    EXPECT_EQ(result.skipped, 2);
    EXPECT_EQ(result.deferred, 2);

    Make(flags, 3000, nullptr);
    Run();
    statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(statuses[i].state, AVMODULE_DEFERRED) << i;
        EXPECT_EQ((statuses[i].flags & AVMODULEF_REMEMBERED) != 0, i < 2) << i;
        EXPECT_EQ((statuses[i].flags & AVMODULEF_PROBED) != 0, i >= 2) << i;
    }
    result = ResultOf(third);
    EXPECT_EQ(result.flags, static_cast<DWORD>(AVSCANR_CACHE_READ));
}

// CancelScan from another thread while a module hangs the probe: the scan
// returns without waiting for the timeout, the module skipped, no probe left.
TEST_F(ScanProgress, ACancelFromAnotherThreadEndsTheProbeAtOnce) {
    std::wstring hang = tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"AVPlugin_A.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_B.dll");
    Make(AVSCAN_ISOLATE, 60000, nullptr);  // without the cancel it would wait a minute
    std::atomic<HRESULT> cancelled{E_FAIL};
    std::atomic<ULONGLONG> cancelledAt{0};
    std::thread canceller([&] {
        for (int i = 0; i < 1000 && ChildProcesses(kProbeProgram).empty(); ++i) Sleep(10);
        Sleep(200);  // the probe is on the module that hangs: it is the first
        cancelledAt = GetTickCount64();
        cancelled = third->CancelScan();
    });
    Run();
    const ULONGLONG returnedAt = GetTickCount64();
    canceller.join();
    EXPECT_EQ(cancelled.load(), S_OK) << "the scan did not run when cancelled";
    // Ended by the cancel, not by the module's timeout.
    EXPECT_LT(returnedAt - cancelledAt.load(), kEndedWithinMs) << "the cancel did not end the probe";
    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].state, AVMODULE_SKIPPED);
    EXPECT_EQ(statuses[1].state, AVMODULE_SKIPPED);
    EXPECT_TRUE(ChildProcesses(kProbeProgram).empty()) << "a probe outlived InitPlugins";
    EXPECT_NE(ResultOf(third).flags & AVSCANR_CANCELLED, 0u);
    EXPECT_EQ(third->CancelScan(), S_FALSE);
}

// The progress function may read the manager and cancel; the calls that
// would start or change a scan are refused while it runs. The cancel comes
// at the second module's end, and the third is one whose outcome cannot be
// in by then, so it is skipped: in a default scan it loads after the
// second, and an isolated scan (parallel probes) gets a module that hangs
// its probe, since a good one's answer may be in before the cancel and is
// then registered.
TEST_F(ScanProgress, TheProgressFunctionMayCallTheManager) {
    struct ModeCase {
        const char* what;
        const wchar_t* folder;
        DWORD flags;
        const wchar_t* thirdModule;
    };
    const ModeCase cases[] = {
        {"default", L"default", 0, AVPM_HOSTILE_GOOD_DLL},
        {"isolated", L"isolated", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, AVPM_HOSTILE_ATTACH_HANG_DLL},
    };
    // The hanging module's timeout, far beyond the time to the cancel (at
    // most 187 ms measured, the suite running beside it): it is still in its probe then.
    const DWORD timeout = 10000;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring root = tree.MakeDir(c.folder);
        const std::wstring folder = std::wstring(c.folder) + L"\\";
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, folder + L"AVPlugin_A.dll");
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, folder + L"AVPlugin_B.dll");
        tree.CopyModule(c.thirdModule, folder + L"AVPlugin_C.dll");
        Progress progress;
        IAVPluginManager3* target = nullptr;
        std::vector<std::string> faults;
        progress.decide = [&](const AVScanProgress& p) -> DWORD {
            auto check = [&](bool ok, const char* what) {
                if (!ok) faults.push_back(std::string(what) + " at event " + std::to_string(p.event));
            };
            if (p.event == AVSCANEV_MODULE_DONE) {
                check(target->GetModuleCount() == p.index + 1, "module count");
                AVModuleStatus status = {};
                status.cbSize = sizeof status;
                check(target->GetModuleStatus(p.index, &status) == S_OK && status.state == p.state, "status");
                AVScanResult result = {};
                result.cbSize = sizeof result;
                check(target->GetScanResult(&result) == S_OK && result.modules == p.done, "result so far");
                check(target->GetPluginCount() == 2 * (p.index < 2 ? p.done : 2), "plugin count");
            }
            if (p.event == AVSCANEV_MODULE_START) {
                check(target->InitPlugins(nullptr) == HRESULT_FROM_WIN32(ERROR_BUSY), "InitPlugins");
                check(target->Rescan() == HRESULT_FROM_WIN32(ERROR_BUSY), "Rescan");
                check(target->RetryModule(0) == HRESULT_FROM_WIN32(ERROR_BUSY), "RetryModule");
                AVScanOptions options = {};
                options.cbSize = sizeof options;
                check(target->SetScanOptions(&options) == E_UNEXPECTED, "SetScanOptions");
            }
            if (p.event == AVSCANEV_MODULE_DONE && p.index == 1) {
                check(target->CancelScan() == S_OK, "CancelScan");
            }
            return AVSCANCB_CONTINUE;
        };
        Make(c.flags, timeout, &progress);
        target = third;
        ASSERT_EQ(third->InitPlugins(root.c_str()), S_OK);
        EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
        std::vector<Status> statuses = Statuses(scanned.Get());
        ASSERT_EQ(statuses.size(), 3u);
        EXPECT_EQ(statuses[2].state, AVMODULE_SKIPPED) << "the cancel from the progress function";
        EXPECT_EQ(third->GetPluginCount(), 4);
    }
}

// GetScanResult's flags for the cache and the probe, each case a tree and
// a cache file of its own.
TEST_F(ScanProgress, TheScanResultTellsWhatBecameOfTheCacheAndTheProbe) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    const DWORD flags = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;

    Make(flags, 3000, nullptr);  // cold: no file yet
    Run();
    EXPECT_EQ(ResultOf(third).flags, 0u);
    Make(flags, 3000, nullptr);  // warm
    Run();
    AVScanResult warm = ResultOf(third);
    EXPECT_EQ(warm.flags, static_cast<DWORD>(AVSCANR_CACHE_READ));
    EXPECT_EQ(warm.probesStarted, 0u);
    EXPECT_EQ(warm.deferred, 1);

    std::string bytes = ReadBytes(CacheFile());
    ASSERT_GT(bytes.size(), 16u);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    ASSERT_TRUE(WriteBytes(CacheFile(), bytes));
    Make(flags, 3000, nullptr);
    Run();
    AVScanResult damaged = ResultOf(third);
    EXPECT_EQ(damaged.flags, static_cast<DWORD>(AVSCANR_CACHE_IGNORED));
    EXPECT_TRUE(FAILED(damaged.cacheDetail));
    EXPECT_TRUE(CacheFileValid(CacheFile())) << "rewritten whole";

    // A valid file but of the other architecture: its machine changed, its checksum made right again.
    bytes = ReadBytes(CacheFile());
    ASSERT_GT(bytes.size(), 36u);
    DWORD machine = 0;
    std::memcpy(&machine, &bytes[8], sizeof machine);
    ASSERT_TRUE(machine == 0x014C || machine == 0x8664) << std::hex << machine;
    const DWORD other = machine == 0x014C ? 0x8664 : 0x014C;
    std::memcpy(&bytes[8], &other, sizeof other);
    const DWORD crc = CacheCrc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() - 4);
    std::memcpy(&bytes[bytes.size() - 4], &crc, sizeof crc);
    ASSERT_TRUE(WriteBytes(CacheFile(), bytes));
    Make(flags, 3000, nullptr);
    Run();
    AVScanResult otherArchitecture = ResultOf(third);
    EXPECT_EQ(otherArchitecture.flags, static_cast<DWORD>(AVSCANR_CACHE_IGNORED));
    EXPECT_EQ(otherArchitecture.cacheDetail, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT))
        << std::hex << otherArchitecture.cacheDetail;
    std::vector<Status> probedAgain = Statuses(scanned.Get());
    ASSERT_EQ(probedAgain.size(), 1u);
    EXPECT_EQ(probedAgain[0].flags, static_cast<DWORD>(AVMODULEF_PROBED)) << "nothing of the file is used";
    EXPECT_TRUE(CacheFileValid(CacheFile())) << "rewritten for this architecture";

    ASSERT_TRUE(DeleteFileW(CacheFile().c_str()));
    ASSERT_TRUE(CreateDirectoryW(CacheFile().c_str(), nullptr));
    Make(flags, 3000, nullptr);
    Run();
    AVScanResult notWritten = ResultOf(third);
    EXPECT_NE(notWritten.flags & AVSCANR_CACHE_NOT_WRITTEN, 0u);
    EXPECT_EQ(notWritten.flags & AVSCANR_CACHE_READ, 0u);
    EXPECT_TRUE(FAILED(notWritten.cacheDetail));
    ASSERT_TRUE(RemoveDirectoryW(CacheFile().c_str()));

    std::wstring absent = tree.Path(L"absent\\avplugin-scan.exe");
    Make(AVSCAN_ISOLATE, 3000, nullptr, absent.c_str());
    Run();
    AVScanResult noProbe = ResultOf(third);
    EXPECT_EQ(noProbe.flags, static_cast<DWORD>(AVSCANR_PROBE_UNAVAILABLE));
    EXPECT_TRUE(noProbe.probeDetail == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
                noProbe.probeDetail == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        << std::hex << noProbe.probeDetail;
    EXPECT_EQ(noProbe.refused, 1);
}

// RetryModule forgets a remembered verdict: the next scan probes that module again.
TEST_F(ScanProgress, RetryModuleForgetsARememberedVerdict) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    tree.CopyModule(AVPM_HOSTILE_COUNT_AV_DLL, L"AVPlugin_B.dll");
    const DWORD flags = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    Make(flags, 3000, nullptr);
    Run();
    Make(flags, 3000, nullptr);
    Run();
    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 2u);
    ASSERT_EQ(statuses[1].state, AVMODULE_CRASHED);
    ASSERT_EQ(statuses[1].flags, static_cast<DWORD>(AVMODULEF_REMEMBERED | AVMODULEF_PROBED));
    EXPECT_EQ(third->RetryModule(1), S_OK);
    EXPECT_EQ(third->RetryModule(1), S_FALSE) << "forgotten already";
    Make(flags, 3000, nullptr);
    Run();
    statuses = Statuses(scanned.Get());
    EXPECT_EQ(statuses[1].state, AVMODULE_CRASHED);
    EXPECT_EQ(statuses[1].flags, static_cast<DWORD>(AVMODULEF_PROBED)) << "it was probed again";
    EXPECT_NE(statuses[0].flags & AVMODULEF_REMEMBERED, 0u) << "the other module's entry stays";
}

// A host written in C against the third interface.
TEST_F(ScanProgress, AHostInCUsesTheThirdInterface) {
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_A.dll");
    Make(0, 0, nullptr);
    ThirdHostResults results;
    ScanThirdFromC(third, tree.Root().c_str(), &results);
    EXPECT_EQ(results.optionsSize, sizeof(AVScanOptions));
    EXPECT_EQ(results.progressSize, sizeof(AVScanProgress));
    EXPECT_EQ(results.resultSize, 56u);
    EXPECT_EQ(results.before, HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(results.oldOptions, S_OK);
    EXPECT_EQ(results.init, S_OK);
    EXPECT_EQ(results.result, S_OK);
    EXPECT_EQ(results.modules, 1);
    EXPECT_EQ(results.events, 4);
    EXPECT_EQ(results.cancel, S_FALSE);
}

}  // namespace

namespace {

// The cache is written as the scan goes: once 64 modules have settled the
// file holds them, so a scan ended then (here cancelled from the progress
// function; killed, it would be the same file) leaves the next cold start
// only the rest to probe.
TEST_F(ScanProgress, TheCacheIsWrittenAsTheScanGoes) {
    const int modules = 70;
    for (int i = 0; i < modules; ++i) {
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_M" + std::to_wstring(100 + i) + L".dll");
    }
    const DWORD flags = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    Progress progress;
    LONG mostUnwritten = 0;  // modules settled and not yet in the file, at the worst moment
    const std::wstring file = CacheFile();
    progress.decide = [&](const AVScanProgress& p) -> DWORD {
        if (p.event != AVSCANEV_MODULE_DONE) return AVSCANCB_CONTINUE;
        LONG unwritten = p.done - static_cast<LONG>(CachedPaths(file).size());
        if (unwritten > mostUnwritten) mostUnwritten = unwritten;
        return p.done == 64 ? AVSCANCB_CANCEL : AVSCANCB_CONTINUE;
    };
    Make(flags, 3000, &progress, nullptr, 1);  // one probe: no module is in flight at the cancel
    Run();
    EXPECT_LT(mostUnwritten, 64) << "more than 63 settled modules were missing from the file while the scan ran";
    AVScanResult cancelled = ResultOf(third);
    EXPECT_EQ(cancelled.skipped, modules - 64);

    Make(flags, 3000, nullptr);
    host.ClearLines();
    Run();
    EXPECT_EQ(LinesContaining(host.Lines(), L"TryLoadPluginDll,isolated probe,Verdict = "), cancelled.skipped)
        << "the next start probed more than what the cancelled one left";
    EXPECT_EQ(third->GetPluginCount(), 2 * modules);
}

}  // namespace

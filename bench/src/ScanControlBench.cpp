// A scan the host controls, through the third interface: a cold isolated
// start of 200 modules of which one hangs until its probe times out, against
// the default start of the other 199; a cancel from another thread while the
// scan waits for that module, and the longest silence of the progress
// function while a probe works; a rescan with nothing changed against a warm
// start; what writing the cache as the scan goes costs; and the longest
// silence of the progress function over a whole scan of 500 modules with
// the cache, cold isolated and warm.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "HostSide/UniqueHandle.h"
#include "Sections.h"

namespace bench {

namespace {

constexpr DWORD kIsolated = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
constexpr int kHangTreeModules = 200;  // the hanging one among them

struct ScanSetup {
    DWORD flags = 0;
    const std::wstring* cacheFile = nullptr;  // with AVSCAN_CACHE
    DWORD timeoutMs = 0;
    AVScanProgressFn progress = nullptr;
    void* progressContext = nullptr;
};

// A fresh manager's third interface with its options set (flags 0: the default mode).
IAVPluginManager3* Managed(const ManagerModule& module, IUnknown* host, const ScanSetup& setup) {
    IAVPluginManager* manager = module.CreateManager(host);
    if (manager == nullptr) return nullptr;
    IAVPluginManager3* third = nullptr;
    manager->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third));
    manager->Release();
    if (third == nullptr || setup.flags == 0) return third;
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = setup.flags;
    options.cacheFile = (setup.flags & AVSCAN_CACHE) != 0 ? setup.cacheFile->c_str() : nullptr;
    options.probeTimeoutMs = setup.timeoutMs;
    options.progress = setup.progress;
    options.progressContext = setup.progressContext;
    third->SetScanOptions(&options);
    return third;
}

// Lists every record, as a host's start does.
LONG ListAll(IAVPluginManager3* manager) {
    LONG count = manager->GetPluginCount();
    AVPluginDesc desc;
    for (LONG i = 0; i < count; ++i) manager->GetPluginInfo(i, &desc);
    return count;
}

// A fresh manager's start and release; cold: the cache file removed first.
// Returns the records listed; result, when given, receives the scan's result.
LONG Start(const ManagerModule& module, IUnknown* host, const std::wstring& root, const ScanSetup& setup, bool cold,
           AVScanResult* result = nullptr) {
    if (cold && setup.cacheFile != nullptr) DeleteFileW(setup.cacheFile->c_str());
    IAVPluginManager3* manager = Managed(module, host, setup);
    if (manager == nullptr) return -1;
    manager->InitPlugins(root.c_str());
    LONG count = ListAll(manager);
    if (result != nullptr) {
        *result = {};
        result->cbSize = sizeof *result;
        manager->GetScanResult(result);
    }
    manager->Release();
    return count;
}

std::string Ms(double ns) { return Figure(ns / 1e6); }

// 200 modules, one hanging: the scan waits the timeout for it while the
// other probes settle the rest, so it should end soon after the timeout.
void MeasureHangingTree(Context& context, const std::wstring& root, const std::wstring& hangFile,
                        const std::wstring& cacheFile) {
    const ManagerModule& module = *context.manager;
    IUnknown* host = context.host.AsHost();
    ScanSetup plain;
    ScanSetup isolated;
    isolated.flags = kIsolated;
    isolated.cacheFile = &cacheFile;
    isolated.timeoutMs = 2000;

    LONG others = Start(module, host, root, plain, false);
    if (!CopyFileW((context.singleRoot + L"AVPlugin_Bench.dll").c_str(), hangFile.c_str(), FALSE)) {
        std::printf("hanging tree: the hanging module could not be laid out\n");
        return;
    }
    AVScanResult check;
    LONG registered = Start(module, host, root, isolated, true, &check);
    if (others != kHangTreeModules - 1 || registered != others || check.hung != 1) {
        std::printf("hanging tree: %ld records by default, %ld isolated, %ld hung\n", static_cast<long>(others),
                    static_cast<long>(registered), static_cast<long>(check.hung));
        DeleteFileW(hangFile.c_str());
        return;
    }

    // The default start would hang on that module, so it runs without it:
    // the file is moved aside for the default side and back for the scan.
    std::wstring aside = hangFile + L".aside";
    Batch scan = [&](long count) {
        for (long c = 0; c < count; ++c) Start(module, host, root, isolated, true);
    };
    Batch defaultStart = [&](long count) {
        MoveFileW(hangFile.c_str(), aside.c_str());
        for (long c = 0; c < count; ++c) Start(module, host, root, plain, false);
        MoveFileW(aside.c_str(), hangFile.c_str());
    };
    PairSettings settings = context.pair;
    settings.runs = context.discoveryRuns[3];
    PairResult result = MeasurePair(scan, defaultStart, settings);
    Row row = PairRow("200 modules, 1 hangs, 2 s timeout: cold isolated start, ms (raw: default start of the 199)",
                      result, 1e6);
    double goalNs = 2000e6 + 0.5 * result.raw.median;
    row.Judge("<= " + Ms(goalNs) + " ms", result.module.median <= goalNs);
    row.note += "; goal 2 s + 0.5x raw; isolate+cache+load on use, no cache yet, default probes; raw moves the hanging file aside and back";
    context.table.Print(row);
    DeleteFileW(hangFile.c_str());
    DeleteFileW(cacheFile.c_str());
}

// What the progress function sees during one cancelled scan.
struct CancelWatch {
    HANDLE waiting = nullptr;            // set once the hanging module has been waited for a while
    std::atomic<bool> cancelled{false};  // no more gaps counted from then on
    bool started = false;                // a module has been taken up
    double last = 0;                     // ns of the last call counted
    double longestGap = 0;               // ns between two calls while probes work
    long calls = 0;
};

DWORD STDMETHODCALLTYPE OnProgress(void* context, const AVScanProgress* progress) {
    CancelWatch& watch = *static_cast<CancelWatch*>(context);
    if (watch.cancelled) return AVSCANCB_CONTINUE;
    double now = NowNs();
    if (watch.started) watch.longestGap = std::max(watch.longestGap, now - watch.last);
    if (progress->event == AVSCANEV_MODULE_START) watch.started = true;
    watch.last = now;
    ++watch.calls;
    if (progress->event == AVSCANEV_WAITING && progress->path != nullptr &&
        std::wcsstr(progress->path, L"AVPlugin_Hang") != nullptr && progress->elapsedMs >= 500) {
        SetEvent(watch.waiting);
    }
    return AVSCANCB_CONTINUE;
}

// A scan of the hanging tree with the default 30 s timeout, cancelled from
// this thread once the hanging module has been waited for 0.5 s.
void MeasureCancel(Context& context, const std::wstring& root, const std::wstring& hangFile,
                   const std::wstring& cacheFile) {
    const ManagerModule& module = *context.manager;
    IUnknown* host = context.host.AsHost();
    if (!CopyFileW((context.singleRoot + L"AVPlugin_Bench.dll").c_str(), hangFile.c_str(), FALSE)) {
        std::printf("cancel: the hanging module could not be laid out\n");
        return;
    }
    const int runs = context.discoveryRuns[3];
    std::vector<double> latencies, gaps;
    bool allCancelled = true;
    for (int run = 0; run < runs; ++run) {
        hostside::UniqueHandle waiting(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        CancelWatch watch;
        watch.waiting = waiting.Get();
        ScanSetup setup;
        setup.flags = kIsolated;
        setup.cacheFile = &cacheFile;
        setup.progress = OnProgress;
        setup.progressContext = &watch;
        DeleteFileW(cacheFile.c_str());
        IAVPluginManager3* manager = Managed(module, host, setup);
        if (manager == nullptr) return;
        double returned = 0;
        std::thread scanning([&] {
            manager->InitPlugins(root.c_str());
            returned = NowNs();
        });
        bool reached = WaitForSingleObject(waiting.Get(), 20000) == WAIT_OBJECT_0;
        watch.cancelled = true;
        double asked = NowNs();
        manager->CancelScan();
        scanning.join();
        AVScanResult result = {};
        result.cbSize = sizeof result;
        manager->GetScanResult(&result);
        manager->Release();
        if (!reached || (result.flags & AVSCANR_CANCELLED) == 0) {
            allCancelled = false;
            continue;
        }
        latencies.push_back(returned - asked);
        gaps.push_back(watch.longestGap);
    }
    DeleteFileW(hangFile.c_str());
    DeleteFileW(cacheFile.c_str());
    if (!allCancelled || latencies.empty()) {
        std::printf("cancel: a scan did not reach the hanging module or was not cancelled\n");
        return;
    }
    Spread latency = SpreadOf(latencies);
    Spread gap = SpreadOf(gaps);
    std::string runsText = std::to_string(latencies.size()) + " scans";

    Row cancel;
    cancel.name = "CancelScan from another thread to InitPlugins returning, ms, longest";
    cancel.module = Ms(latency.max);
    cancel.Judge("<= 100 ms", latency.max <= 100e6);
    cancel.note = "median " + Ms(latency.median) + "; " + runsText +
                  " of the 200-module tree, cancelled 0.5 s into the wait for the hanging module";
    context.table.Print(cancel);

    Row silence;
    silence.name = "longest gap between two progress calls while probes work, ms";
    silence.module = Ms(gap.max);
    silence.Judge("<= 100 ms", gap.max <= 100e6);
    silence.note = "median of the scans' longest " + Ms(gap.median) + "; " + runsText +
                   ", from the first module taken up to the cancel";
    context.table.Print(silence);
}

// A rescan that finds every module as it was registered, against a fresh
// manager's warm start of the same tree.
void MeasureRescan(Context& context, int modules) {
    const ManagerModule& module = *context.manager;
    IUnknown* host = context.host.AsHost();
    const std::wstring& root = context.spreadRoots[modules];
    std::wstring cacheFile = root + L"..\\rescan-" + std::to_wstring(modules) + L".cache";
    ScanSetup isolated;
    isolated.flags = kIsolated;
    isolated.cacheFile = &cacheFile;
    Start(module, host, root, isolated, true);  // the cache written: every later start is warm

    IAVPluginManager3* manager = Managed(module, host, isolated);
    if (manager == nullptr) return;
    manager->InitPlugins(root.c_str());
    LONG before = ListAll(manager);
    HRESULT hr = manager->Rescan();
    if (FAILED(hr) || ListAll(manager) != before || before != modules) {
        std::printf("rescan: %d modules gave %ld records, rescan 0x%08lx\n", modules, static_cast<long>(before),
                    static_cast<unsigned long>(hr));
        manager->Release();
        return;
    }
    Batch rescan = [&](long count) {
        for (long c = 0; c < count; ++c) manager->Rescan();
    };
    Batch warm = [&](long count) {
        for (long c = 0; c < count; ++c) Start(module, host, root, isolated, false);
    };
    PairSettings settings = context.pair;
    settings.runs = context.discoveryRuns[2];
    PairResult result = MeasurePair(rescan, warm, settings);
    manager->Release();
    char name[96];
    std::snprintf(name, sizeof name, "Rescan, nothing changed, %d modules, ms (raw: warm isolated start)", modules);
    Row row = PairRow(name, result, 1e6);
    row.Judge("<= 1.00x", result.ratio.median <= 1.0);
    row.note += "; raw: a fresh manager, options, InitPlugins from the cache, listing, release";
    context.table.Print(row);
    DeleteFileW(cacheFile.c_str());
}

// The cache is written as the scan goes, and there is no way to have it
// written once at the end instead. A cold isolated start that writes no
// cache at all costs no more than one that writes it once at the end, so
// the ratio against it bounds the cost of writing as the scan goes from above.
void MeasureCacheWrites(Context& context, int modules, int runs) {
    const ManagerModule& module = *context.manager;
    IUnknown* host = context.host.AsHost();
    const std::wstring& root = context.spreadRoots[modules];
    std::wstring cacheFile = root + L"..\\written-" + std::to_wstring(modules) + L".cache";
    ScanSetup written;
    written.flags = kIsolated;
    written.cacheFile = &cacheFile;
    ScanSetup unwritten;
    unwritten.flags = AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE;
    LONG a = Start(module, host, root, written, true);
    LONG b = Start(module, host, root, unwritten, true);
    if (a != modules || b != modules) {
        std::printf("cache writes: %d modules gave %ld records with the cache, %ld without\n", modules,
                    static_cast<long>(a), static_cast<long>(b));
        return;
    }
    Batch withCache = [&](long count) {
        for (long c = 0; c < count; ++c) Start(module, host, root, written, true);
    };
    Batch without = [&](long count) {
        for (long c = 0; c < count; ++c) Start(module, host, root, unwritten, true);
    };
    PairSettings settings = context.pair;
    settings.runs = runs;
    PairResult result = MeasurePair(withCache, without, settings);
    char name[96];
    std::snprintf(name, sizeof name, "cold isolated start, %d modules, cache written as it goes, ms (raw: no cache)",
                  modules);
    Row row = PairRow(name, result, 1e6);
    row.Judge("<= 1.05x", result.ratio.median <= 1.05);
    row.note += "; no build writes once at the end: raw writes nothing, a bound from below";
    context.table.Print(row);
    DeleteFileW(cacheFile.c_str());
}

// The longest time the host waits for its next progress call over a whole
// scan: from InitPlugins to AVSCANEV_BEGIN, between any two calls, to AVSCANEV_END.
struct GapWatch {
    double last = 0;
    double longest = 0;
};

DWORD STDMETHODCALLTYPE OnEveryCall(void* context, const AVScanProgress*) {
    GapWatch& watch = *static_cast<GapWatch*>(context);
    double now = NowNs();
    watch.longest = std::max(watch.longest, now - watch.last);
    watch.last = now;
    return AVSCANCB_CONTINUE;
}

void MeasureWholeScanGaps(Context& context, int modules) {
    const ManagerModule& module = *context.manager;
    IUnknown* host = context.host.AsHost();
    const std::wstring& root = context.spreadRoots[modules];
    std::wstring cacheFile = root + L"..\\gaps-" + std::to_wstring(modules) + L".cache";
    const int runs = context.discoveryRuns[3];
    for (bool cold : {true, false}) {
        std::vector<double> gaps;
        for (int run = 0; run < runs; ++run) {
            GapWatch watch;
            ScanSetup setup;
            setup.flags = kIsolated;
            setup.cacheFile = &cacheFile;
            setup.progress = OnEveryCall;
            setup.progressContext = &watch;
            if (cold) DeleteFileW(cacheFile.c_str());
            IAVPluginManager3* manager = Managed(module, host, setup);
            if (manager == nullptr) return;
            watch.last = NowNs();
            manager->InitPlugins(root.c_str());
            LONG count = ListAll(manager);
            manager->Release();
            if (count != modules) {
                std::printf("whole-scan gaps: %d modules gave %ld records\n", modules, static_cast<long>(count));
                return;
            }
            gaps.push_back(watch.longest);
        }
        Spread gap = SpreadOf(gaps);
        char name[128];
        std::snprintf(name, sizeof name,
                      "longest gap between two progress calls over a whole scan, %d modules, cache, %s, ms", modules,
                      cold ? "cold isolated" : "warm");
        Row row;
        row.name = name;
        row.module = Ms(gap.max);
        row.Judge("<= 100 ms", gap.max <= 100e6);
        row.note = "median of the scans' longest " + Ms(gap.median) + "; " + std::to_string(gaps.size()) +
                   " scans, isolate+cache+load on use, from InitPlugins to AVSCANEV_END";
        context.table.Print(row);
    }
    DeleteFileW(cacheFile.c_str());
}

}  // namespace

void RunScanControl(Context& context) {
    context.table.PrintSection("scan control: a hanging module, cancel, progress, rescan, cache writes");
    const std::wstring& root = context.spreadRoots[kHangTreeModules - 1];
    std::wstring hangFile = root + L"AVPlugin_Hang.dll";
    std::wstring cacheFile = root + L"..\\hanging.cache";
    MeasureHangingTree(context, root, hangFile, cacheFile);
    MeasureCancel(context, root, hangFile, cacheFile);
    MeasureRescan(context, 100);
    MeasureRescan(context, 500);
    MeasureCacheWrites(context, 100, context.discoveryRuns[2]);
    MeasureCacheWrites(context, 500, context.discoveryRuns[3]);
    MeasureWholeScanGaps(context, 500);
}

}  // namespace bench

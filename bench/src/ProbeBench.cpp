// The isolated probe: what starting avplugin-scan.exe costs, and what each
// module described there costs once it runs, against loading, describing
// and freeing the same module in this process; then a host's cold isolated
// start (isolation, cache and loading on use, with no cache yet) and its
// warm start, against a default start of the same tree; and a cold
// isolated start behind a module whose probe hangs, its answers written on
// the wait's tick, against the same start with the hung module walked last.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "AVPluginManager/AVPluginSdk.h"
#include "AVPluginManager/IAVPluginManager2.h"
#include "probe/ProbeClient.h"
#include "RawCalls.h"
#include "Sections.h"

namespace bench {

namespace {

// Every AVPlugin_*.dll of root and its immediate subfolders.
std::vector<std::wstring> ModulesOf(const std::wstring& root) {
    // root must end in a backslash, as names are appended straight to it. This first search only
    // gathers folders; the second loop looks for modules in each, so nothing deeper than one level
    // is reached.
    std::vector<std::wstring> folders{root}, modules;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." && name != L"..") {
                folders.push_back(root + name + L"\\");
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    for (const std::wstring& folder : folders) {
        // The earlier handle is closed by now, so search can be reused. A folder with no match
        // gives INVALID_HANDLE_VALUE, which must not reach FindClose.
        search = FindFirstFileW((folder + L"AVPlugin_*.dll").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            modules.push_back(folder + found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return modules;
}

// Loads, describes and frees a module here, as the probe does there.
void DescribeHere(const std::wstring& path) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) return;
    auto getCount = reinterpret_cast<ZKAVPluginGetCountFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, AVPLUGIN_GETCOUNT_EXPORT)));
    auto getInfo = reinterpret_cast<ZKAVPluginGetInfoFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, AVPLUGIN_GETINFO_EXPORT)));
    LONG count = 0;
    // A missing export or a failing count skips the calls, yet the module is still freed below. A
    // count of zero passes the test and runs no iteration.
    if (getCount != nullptr && getInfo != nullptr && SUCCEEDED(getCount(&count))) {
        AVPluginInfo info;
        for (LONG i = 0; i < count; ++i) getInfo(i, &info);
        ClobberMemory();
    }
    FreeLibrary(module);
}

constexpr DWORD kIsolated = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;

// A fresh manager's start through the DLL: options (flags 0: the default
// mode), the scan, every record read; then its release. cold: the cache
// file is removed first, so the scan has no entry and probes every module.
LONG Start(const ManagerModule& module, IUnknown* host, const std::wstring& root, DWORD flags,
           const std::wstring& cacheFile, bool cold, DWORD probes = 0, DWORD timeoutMs = 0) {
    IAVPluginManager* manager = module.CreateManager(host);
    IAVPluginManager2* second = nullptr;
    manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second));
    if (flags != 0) {
        if (cold) DeleteFileW(cacheFile.c_str());
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        options.cacheFile = cacheFile.c_str();
        options.probes = (flags & AVSCAN_ISOLATE) != 0 ? probes : 0;  // 0: one per logical processor, at most 8
        options.probeTimeoutMs = (flags & AVSCAN_ISOLATE) != 0 ? timeoutMs : 0;
        second->SetScanOptions(&options);
    }
    second->InitPlugins(root.c_str());
    LONG count = second->GetPluginCount();
    AVPluginDesc desc;
    for (LONG i = 0; i < count; ++i) second->GetPluginInfo(i, &desc);
    second->Release();
    manager->Release();
    return count;
}

void MeasureStarts(Context& context) {
    const ManagerModule& module = *context.manager;
    IUnknown* host = context.host.AsHost();
    const int sizes[] = {10, 100, 500};
    const int runs[] = {context.discoveryRuns[1], context.discoveryRuns[2], context.discoveryRuns[3]};
    for (int s = 0; s < 3; ++s) {
        int modules = sizes[s];
        const std::wstring& root = context.spreadRoots[modules];
        std::wstring cacheFile = root + L"..\\isolated-" + std::to_wstring(modules) + L".cache";
        LONG isolated = Start(module, host, root, kIsolated, cacheFile, true);
        LONG plain = Start(module, host, root, 0, cacheFile, false);
        if (isolated != modules || plain != modules) {
            std::printf("isolated start: %d modules gave %ld records isolated and %ld by default\n", modules,
                        static_cast<long>(isolated), static_cast<long>(plain));
            continue;
        }
        PairSettings settings = context.pair;
        settings.runs = runs[s];
        Batch defaultStart = [&](long count) {
            for (long c = 0; c < count; ++c) Start(module, host, root, 0, cacheFile, false);
        };
        Batch cold = [&](long count) {
            for (long c = 0; c < count; ++c) Start(module, host, root, kIsolated, cacheFile, true);
        };
        char name[96];
        std::snprintf(name, sizeof name, "cold isolated start, %d modules, ms (raw: default start)", modules);
        PairResult result = MeasurePair(cold, defaultStart, settings);
        Row row = PairRow(name, result, 1e6);
        if (modules == 500) {
            row.Judge("<= 0.50x", result.ratio.median <= 0.5);
        } else if (modules == 100) {
            row.Judge("<= 0.80x", result.ratio.median <= 0.8);
        }
        row.note += "; isolate+cache+load on use, no cache yet, default probes, every record listed";
        context.table.Print(row);
        // The same with a given number of probes at once.
        for (DWORD probes : {1u, 2u, 4u, 8u}) {
            if (modules == 10) break;
            Batch fixed = [&](long count) {
                for (long c = 0; c < count; ++c) Start(module, host, root, kIsolated, cacheFile, true, probes);
            };
            std::snprintf(name, sizeof name, "cold isolated start, %d modules, %lu probes, ms (raw: default start)",
                          modules, static_cast<unsigned long>(probes));
            Row probesRow = PairRow(name, MeasurePair(fixed, defaultStart, settings), 1e6);
            probesRow.note += "; isolate+cache+load on use, no cache yet";
            context.table.Print(probesRow);
        }

        // Warm: every entry current, no probe started.
        Start(module, host, root, kIsolated, cacheFile, true);
        Batch warm = [&](long count) {
            for (long c = 0; c < count; ++c) Start(module, host, root, kIsolated, cacheFile, false);
        };
        std::snprintf(name, sizeof name, "warm isolated start, %d modules, ms (raw: default start)", modules);
        PairResult warmResult = MeasurePair(warm, defaultStart, settings);
        Row warmRow = PairRow(name, warmResult, 1e6);
        if (modules == 500) {
            warmRow.Judge("<= 0.01x", warmResult.ratio.median <= 0.01);
        }
        warmRow.note += "; every entry current: no probe starts";
        context.table.Print(warmRow);
        DeleteFileW(cacheFile.c_str());
    }
}

// The modules of from copied into root (made), the module that hangs
// (a copy named AVPlugin_Hang*) in root itself, walked before the
// subfolder's modules, or in a subfolder of its own walked after root's.
bool LayHungTree(const std::vector<std::wstring>& from, const std::wstring& hanging, const std::wstring& root,
                 bool hungFirst) {
    CreateDirectoryW(root.c_str(), nullptr);
    const std::wstring others = hungFirst ? root + L"Set\\" : root;
    const std::wstring hung = hungFirst ? root : root + L"Hang\\";
    CreateDirectoryW(others.c_str(), nullptr);
    CreateDirectoryW(hung.c_str(), nullptr);
    for (const std::wstring& path : from) {
        const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
        if (!CopyFileW(path.c_str(), (others + name).c_str(), FALSE)) return false;
    }
    return CopyFileW(hanging.c_str(), (hung + L"AVPlugin_Hang.dll").c_str(), FALSE) != 0;
}

void MeasureHungStart(Context& context) {
    const ManagerModule& module = *context.manager;
    IUnknown* host = context.host.AsHost();
    std::vector<std::wstring> modules = ModulesOf(context.spreadRoots[500]);
    const std::wstring base = context.spreadRoots[500] + L"..\\";
    const std::wstring first = base + L"hung-first\\";
    const std::wstring last = base + L"hung-last\\";
    const std::wstring hanging = context.singleRoot + L"AVPlugin_Bench.dll";
    if (modules.size() != 500 || !LayHungTree(modules, hanging, first, true) || !LayHungTree(modules, hanging, last, false)) {
        std::printf("hung start: the trees could not be laid out\n");
        return;
    }
    constexpr DWORD kTimeoutMs = 1000;
    const std::wstring cacheFile = base + L"hung.cache";
    const int runs = context.discoveryRuns[3] > 3 ? context.discoveryRuns[3] : 3;
    std::vector<double> firstMs, lastMs;
    for (int r = 0; r < runs; ++r) {
        // Alternated, so drift over the runs falls on both sides alike.
        for (int side = 0; side < 2; ++side) {
            const std::wstring& root = side == 0 ? first : last;
            ULONGLONG began = GetTickCount64();
            LONG records = Start(module, host, root, kIsolated, cacheFile, true, 0, kTimeoutMs);
            double ms = static_cast<double>(GetTickCount64() - began);
            if (records != 500) {
                std::printf("hung start: %ld records, not 500\n", static_cast<long>(records));
                return;
            }
            (side == 0 ? firstMs : lastMs).push_back(ms);
        }
    }
    std::sort(firstMs.begin(), firstMs.end());
    std::sort(lastMs.begin(), lastMs.end());
    const double firstMedian = firstMs[firstMs.size() / 2];
    const double lastMedian = lastMs[lastMs.size() / 2];
    Row row;
    row.name = "cold isolated start, 500 modules, one hung first, ms (raw: hung last)";
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.0f", firstMedian);
    row.module = figure;
    std::snprintf(figure, sizeof figure, "%.0f", lastMedian);
    row.raw = figure;
    row.ratio = lastMedian > 0 ? firstMedian / lastMedian : -1;
    row.ratioMin = firstMs.front() / lastMs.back();
    row.ratioMax = firstMs.back() / lastMs.front();
    row.note = "1 s probe timeout; first: the others probed while it hangs, their answers written on the wait's tick; "
               "last: they settle in turn, then it hangs; " + std::to_string(runs) + " runs each";
    context.table.Print(row);
    DeleteFileW(cacheFile.c_str());
}

}  // namespace

void RunProbe(Context& context) {
    context.table.PrintSection("isolated probe: avplugin-scan.exe vs load, both exports and free in this process");
    std::vector<std::wstring> one = ModulesOf(context.singleRoot);
    std::vector<std::wstring> many = ModulesOf(context.spreadRoots[100]);
    if (one.size() != 1 || many.size() != 100) {
        std::printf("probe: the trees hold %u and %u modules\n", static_cast<unsigned>(one.size()),
                    static_cast<unsigned>(many.size()));
        return;
    }
    {
        AVPluginManager::ProbeClient check(nullptr, 30000);
        AVPluginManager::ProbeVerdict verdict;
        check.Describe(one[0].c_str(), &verdict);
        if (verdict.state != AVPluginManager::ProbeState::Described) {
            std::printf("probe: %ls\n", verdict.reason);
            return;
        }
    }

    PairSettings settings = context.pair;
    settings.runs = context.discoveryRuns[1];
    Batch started = [&one](long count) {
        for (long c = 0; c < count; ++c) {
            AVPluginManager::ProbeClient client(nullptr, 30000);
            AVPluginManager::ProbeVerdict verdict;
            client.Describe(one[0].c_str(), &verdict);
        }
    };
    Batch here = [&one](long count) {
        for (long c = 0; c < count; ++c) DescribeHere(one[0]);
    };
    Row start = PairRow("probe start + greeting + 1 module + end, ms", MeasurePair(started, here, settings), 1e6);
    start.note += "; the one-off cost of an isolated scan";
    context.table.Print(start);

    AVPluginManager::ProbeClient running(nullptr, 30000);
    Batch probed = [&running, &many](long count) {
        AVPluginManager::ProbeVerdict verdict;
        for (long c = 0; c < count; ++c) {
            for (const std::wstring& path : many) running.Describe(path.c_str(), &verdict);
        }
    };
    Batch loaded = [&many](long count) {
        for (long c = 0; c < count; ++c) {
            for (const std::wstring& path : many) DescribeHere(path);
        }
    };
    Row each = PairRow("probed module, probe running, us per module", MeasurePair(probed, loaded, settings),
                       1000.0 * static_cast<double>(many.size()));
    each.note += "; 100 modules, each loaded, described and freed there";
    context.table.Print(each);

    MeasureStarts(context);
    MeasureHungStart(context);
}

}  // namespace bench

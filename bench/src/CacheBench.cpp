// The registry cache: a warm start (a fresh manager with the cache and
// loading on use, over a current cache file, listing every record) against
// a default start of the same tree; the first use of a deferred plugin,
// which loads its module, against loading the module and calling it by
// hand; and the bytes the file takes per module and per plugin.
#include <cstdio>
#include <functional>
#include <vector>

#include "AVPluginManager/IAVPluginManager2.h"
#include "HostSide/HostPaths.h"
#include "RawCalls.h"
#include "Sections.h"

namespace bench {

namespace {

// Used by each start that names a cache file, the one that first writes the file included; a start
// without one sets no options at all.
constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;

// A fresh manager's start: options (none for the default mode), the scan,
// every record read; then its release.
LONG Start(const ManagerModule& module, IUnknown* host, const std::wstring& root, const std::wstring* cacheFile,
           bool firstUse = false, DWORD flags = kWarm) {
    IAVPluginManager* manager = module.CreateManager(host);
    IAVPluginManager2* second = nullptr;
    manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second));
    if (cacheFile != nullptr) {
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        options.cacheFile = cacheFile->c_str();
        second->SetScanOptions(&options);
    }
    second->InitPlugins(root.c_str());
    LONG count = second->GetPluginCount();
    AVPluginDesc desc;
    for (LONG i = 0; i < count; ++i) {
        second->GetPluginInfo(i, &desc);
    }
    if (firstUse && count > 0) {
        IAVPlugin* plugin = nullptr;
        second->GetPluginInfo(0, &desc);
        if (second->CreatePlugin(&desc.guid, 0, &plugin) == S_OK) {
            second->ReleasePlugin(plugin);
        }
    }
    second->Release();
    manager->Release();
    return count;
}

// Gives the mean time of one pass: 3 passes in 6000 ns return 2000. The clock is read only around
// the whole loop, which keeps its own cost out of short bodies. repeat must be at least 1.
double TimeNs(const std::function<void()>& body, int repeat) {
    double start = NowNs();
    for (int i = 0; i < repeat; ++i) {
        body();
    }
    return (NowNs() - start) / repeat;
}

struct StartFigures {
    Spread warm;     // ns per start
    Spread cold;     // ns per default start
    // Warm over cold, taken within each run, so its median need not equal warm.median /
    // cold.median.
    Spread ratio;
};

// Warm and default starts interleaved run by run; the warm side repeats
// enough to last a few milliseconds.
StartFigures MeasureStarts(Context& context, const std::wstring& root, const std::wstring& cacheFile, int runs) {
    const ManagerModule& module = *context.manager;
    IUnknown* host = context.host.AsHost();
    double once = TimeNs([&] { Start(module, host, root, &cacheFile); }, 1);
    // Aims at about 20 ms per warm sample, judged from one trial: a start of 0.5 ms gives 20e6 /
    // 500000 + 1 = 41 passes, and one of 30 ms gives 1.
    int repeat = once > 0 ? static_cast<int>(20e6 / once) + 1 : 1;
    std::vector<double> warm, cold, ratio;
    for (int run = 0; run < runs; ++run) {
        double w = TimeNs([&] { Start(module, host, root, &cacheFile); }, repeat);
        // Timed right after the warm side of the same run, so a slow drift in the machine's speed
        // touches both halves of the ratio.
        double c = TimeNs([&] { Start(module, host, root, nullptr); }, 1);
        warm.push_back(w);
        cold.push_back(c);
        ratio.push_back(w / c);
    }
    return {SpreadOf(warm), SpreadOf(cold), SpreadOf(ratio)};
}

long FileBytes(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Reads only the low 32 bits of the size, which is enough for files under 2 GB; -1 means the
    // file could not be queried.
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ? static_cast<long>(data.nFileSizeLow) : -1;
}

}  // namespace

void RunCache(Context& context) {
    context.table.PrintSection("registry cache: warm start, first use and file size (IAVPluginManager2)");
    const ManagerModule& module = *context.manager;
    IUnknown* host = context.host.AsHost();
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring cacheFile = std::wstring(temp) + L"avpm-bench-" + std::to_wstring(GetCurrentProcessId()) + L".cache";

    // Warm starts at 10 and 500 modules.
    const int sizes[] = {10, 500};
    double perModule[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
        const std::wstring& root = context.spreadRoots[sizes[s]];
        DeleteFileW(cacheFile.c_str());
        if (Start(module, host, root, &cacheFile) != sizes[s]) {  // writes the cache
            std::printf("cache: the cold scan of %d modules did not register them all\n", sizes[s]);
            continue;
        }
        StartFigures figures = MeasureStarts(context, root, cacheFile, s == 0 ? context.discoveryRuns[1] : context.discoveryRuns[3]);
        perModule[s] = figures.warm.median / sizes[s];
        Row row;
        char name[80];
        std::snprintf(name, sizeof name, "warm start, %d modules, us (raw: default start)", sizes[s]);
        row.name = name;
        row.module = Figure(figures.warm.median / 1000);
        row.raw = Figure(figures.cold.median / 1000);
        row.ratio = figures.ratio.median;
        row.ratioMin = figures.ratio.min;
        row.ratioMax = figures.ratio.max;
        row.Judge("<= 0.01x", figures.ratio.median <= 0.01);
        row.note = "options + InitPlugins + every record listed + release; " +
                   Figure(figures.warm.median / sizes[s] / 1000) + " us per module";
        context.table.Print(row);
    }
    if (perModule[0] > 0 && perModule[1] > 0) {
        Row flat;
        flat.name = "warm start, us per module at 500 over at 10";
        flat.module = Figure(perModule[1] / perModule[0]) + "x";
        flat.raw = "-";
        flat.Judge("<= 1.10x", perModule[1] / perModule[0] <= 1.10);
        flat.note = "flat is 1.00x";
        context.table.Print(flat);
    }

    // The cache alone, without loading on use: a current entry spares the
    // module's description, but every module is still loaded and kept.
    {
        const int modules = 500;
        const std::wstring& root = context.spreadRoots[modules];
        DeleteFileW(cacheFile.c_str());
        if (Start(module, host, root, &cacheFile, false, AVSCAN_CACHE) == modules) {
            Batch cached = [&](long count) {
                for (long c = 0; c < count; ++c) Start(module, host, root, &cacheFile, false, AVSCAN_CACHE);
            };
            Batch plain = [&](long count) {
                for (long c = 0; c < count; ++c) Start(module, host, root, nullptr);
            };
            PairSettings settings = context.pair;
            settings.runs = context.discoveryRuns[3];
            Row row = PairRow("cache without loading on use, 500 modules, ms (raw: default start)",
                              MeasurePair(cached, plain, settings), 1e6);
            row.note += "; every entry current, every module loaded";
            context.table.Print(row);
        } else {
            std::printf("cache: the scan of %d modules with the cache alone did not register them all\n", modules);
        }
    }

    // The floor under every start: the walk of the same ten folders with no
    // module in them (find, current directory per folder).
    if (const std::wstring empty = hostside::MakeUniqueFolder(temp, L"avpm-bench-empty-"); !empty.empty()) {
        for (int i = 1; i <= 9; ++i) {
            CreateDirectoryW((empty + L"sub" + std::to_wstring(i)).c_str(), nullptr);
        }
        double walk = TimeNs([&] { Start(module, host, empty, nullptr); }, 200);
        double walkCached = TimeNs([&] { Start(module, host, empty, &cacheFile); }, 200);
        Row row;
        row.name = "start over the ten folders without modules, us";
        row.module = Figure(walkCached / 1000);
        row.raw = Figure(walk / 1000);
        row.ratio = walkCached / walk;
        row.note = "module: with the cache options; raw: the default mode; the floor of every start";
        context.table.Print(row);
        for (int i = 1; i <= 9; ++i) {
            RemoveDirectoryW((empty + L"sub" + std::to_wstring(i)).c_str());
        }
        RemoveDirectoryW(empty.c_str());
    }

    // First use: CreatePlugin + ReleasePlugin of a deferred plugin and the
    // release that unloads its module, each timed alone on a warm manager
    // made beforehand, against loading the module and calling it by hand;
    // the two interleaved one by one.
    {
        const std::wstring& root = context.singleRoot;
        DeleteFileW(cacheFile.c_str());
        Start(module, host, root, &cacheFile);
        const std::wstring dll = root + L"AVPlugin_Bench.dll";
        std::vector<double> used, raw, ratio;
        const int samples = context.pair.runs * 10;
        for (int i = 0; i < samples; ++i) {
            IAVPluginManager* manager = module.CreateManager(host);
            IAVPluginManager2* second = nullptr;
            manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second));
            AVScanOptions options = {};
            options.cbSize = sizeof options;
            options.flags = kWarm;
            options.cacheFile = cacheFile.c_str();
            second->SetScanOptions(&options);
            second->InitPlugins(root.c_str());
            AVPluginDesc desc;
            second->GetPluginInfo(0, &desc);
            second->Release();
            double start = NowNs();
            IAVPlugin* plugin = nullptr;
            if (manager->CreatePlugin(&desc.guid, 0, &plugin) == S_OK) {
                manager->ReleasePlugin(plugin);
            }
            manager->Release();
            double middle = NowNs();
            {
                PluginExports exports(dll);
                AVPluginInfo info = {};
                if (exports.Describe(0, &info)) {
                    AVPluginHandle instance = info.pfnCreate(nullptr, 0);
                    if (instance != 0) info.pfnDestroy(instance);
                }
            }
            double end = NowNs();
            used.push_back(middle - start);
            raw.push_back(end - middle);
            ratio.push_back((middle - start) / (end - middle));
        }
        Spread usedSpread = SpreadOf(used), rawSpread = SpreadOf(raw), ratioSpread = SpreadOf(ratio);
        Row row;
        row.name = "first use of a deferred plugin, us (raw: load, exports, create, destroy, free)";
        row.module = Figure(usedSpread.median / 1000);
        row.raw = Figure(rawSpread.median / 1000);
        row.ratio = ratioSpread.median;
        row.ratioMin = ratioSpread.min;
        row.ratioMax = ratioSpread.max;
        row.Judge("<= 1.20x", ratioSpread.median <= 1.20);
        row.note = "CreatePlugin + ReleasePlugin + the release that unloads it; " + std::to_string(samples) + " samples";
        context.table.Print(row);
    }

    // Bytes of the file: per module (one plugin each) and per plugin (one module).
    {
        DeleteFileW(cacheFile.c_str());
        Start(module, host, context.spreadRoots[1], &cacheFile);
        long one = FileBytes(cacheFile);
        DeleteFileW(cacheFile.c_str());
        Start(module, host, context.spreadRoots[500], &cacheFile);
        long many = FileBytes(cacheFile);
        double perModuleBytes = static_cast<double>(many - one) / 499.0;
        long plugins = 0;
        {
            PluginsPerModule perModulePlugins(1000);
            DeleteFileW(cacheFile.c_str());
            Start(module, host, context.singleRoot, &cacheFile);
            plugins = FileBytes(cacheFile);
        }
        DeleteFileW(cacheFile.c_str());
        Start(module, host, context.singleRoot, &cacheFile);
        long single = FileBytes(cacheFile);
        double perPlugin = static_cast<double>(plugins - single) / 999.0;
        Row pluginRow;
        pluginRow.name = "cache bytes per plugin";
        pluginRow.module = Figure(perPlugin);
        pluginRow.raw = Figure(static_cast<double>(sizeof(AVPluginDesc)));
        pluginRow.ratio = perPlugin / static_cast<double>(sizeof(AVPluginDesc));
        pluginRow.Judge("<= 256 B", perPlugin <= 256);
        pluginRow.note = "1 vs 1000 plugins in one module; raw = sizeof(AVPluginDesc)";
        context.table.Print(pluginRow);
        Row moduleRow;
        moduleRow.name = "cache bytes per module with its path (its plugin apart)";
        moduleRow.module = Figure(perModuleBytes - perPlugin);
        moduleRow.raw = "-";
        moduleRow.Judge("<= 640 B", perModuleBytes - perPlugin <= 640);
        moduleRow.note = "1 vs 500 modules; file of 500: " + std::to_string(many) + " bytes";
        context.table.Print(moduleRow);
    }
    DeleteFileW(cacheFile.c_str());
}

}  // namespace bench

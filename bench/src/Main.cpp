// avpm-bench: the cost of every path of the plugin manager against the raw
// calls beneath it, printed as one table. Each figure is the median of many
// calibrated batches, with the module's path and its reference interleaved.
//
//   avpm-bench           the full run (a few minutes under Wine)
//   avpm-bench --quick   fewer and shorter runs, for a first look
//   avpm-bench --cache   only the registry cache's rows
//   avpm-bench --probe   only the isolated probe's rows (the first use beside a scan and the
//                        scan-control rows too)
//   avpm-bench --lock    only the first use during another manager's scan
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "BenchModules.h"
#include "HostSide/HostPaths.h"
#include "Sections.h"

using namespace bench;

static void PrintUsage() {
    std::printf(
        "Usage: avpm-bench [--quick]\n"
        "Measures the plugin manager's paths against the raw plugin calls beneath\n"
        "them and prints one table: module figure, raw reference, ratio, goal.\n"
        "  --quick   fewer and shorter runs (figures are noisier)\n"
        "  --cache   only the registry cache's rows\n"
        "  --probe   only the isolated probe's rows, scan control's with them\n"
        "  --lock    only the row of a first use during another manager's scan\n");
}

int main(int argc, char** argv) {
    bool quick = false;
    bool cacheOnly = false;
    bool probeOnly = false;
    bool lockOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--cache") == 0) {
            cacheOnly = true;
        } else if (std::strcmp(argv[i], "--probe") == 0) {
            probeOnly = true;
        } else if (std::strcmp(argv[i], "--lock") == 0) {
            lockOnly = probeOnly = true;
        } else {
            PrintUsage();
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }

    Context context;
    // The module writes every line as it would for any host; the host
    // drops them unformatted, so no figure carries the host's own cost.
    context.host.RecordLines(false);
    if (quick) {
        context.pair.batchNs = 5e6;
        context.pair.runs = 5;
        context.throughput.runNs = 100e6;
        context.throughput.runs = 3;
        context.discoveryRuns[0] = context.discoveryRuns[1] = context.discoveryRuns[2] = 5;
        context.discoveryRuns[3] = 3;
    }

    SYSTEMTIME now;
    GetSystemTime(&now);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::printf("AV plugin manager benchmarks, %04u-%02u-%02u %02u:%02u UTC, %lu cores, %s run\n", now.wYear,
                now.wMonth, now.wDay, now.wHour, now.wMinute, static_cast<unsigned long>(system.dwNumberOfProcessors),
                quick ? "quick" : "full");
    std::printf("Figures are medians of %d batches of at least %.0f ms (module and raw interleaved);\n",
                context.pair.runs, context.pair.batchNs / 1e6);
    std::printf("ratio = median over the runs of module / raw, the two measured back to back;\n"
                "ratio range = lowest..highest ratio of a single run.\n\n");

    PluginTree tree(AVPM_BENCH_PLUGIN_DLL, AVPM_BENCH_MODULES_FOLDER, AVPM_BENCH_MODULE_COUNT);
    context.singleRoot = tree.Single();
    for (int modules : {1, 10, 100, 199, 500}) context.spreadRoots[modules] = tree.Spread(modules);
    context.copiesRoot = tree.SpreadCopies(kCopiedModules);
    if (!tree.Ok()) {
        std::printf("cannot lay out the plugin folders from %ls and %ls%ls (make bench links those)\n",
                    (hostside::ProgramFolder() + AVPM_BENCH_PLUGIN_DLL).c_str(), hostside::ProgramFolder().c_str(),
                    AVPM_BENCH_MODULES_FOLDER);
        return 2;
    }

    context.table.PrintHeader();
    if (!cacheOnly && !probeOnly) RunMemory(context);

    ManagerModule manager(hostside::ProgramFolder() + AVPM_MANAGER_DLL);
    if (!manager.CanCreate()) {
        std::printf("cannot load %ls beside this program\n", AVPM_MANAGER_DLL);
        return 2;
    }
    context.manager = &manager;
    if (!cacheOnly && !probeOnly) {
        RunForwarding(context);
        RunLifecycle(context);
        RunDiscovery(context);
        RunThreads(context);
    }
    if (!probeOnly) RunCache(context);
    if (!cacheOnly && !lockOnly) RunProbe(context);
    if (!cacheOnly) RunLock(context);
    if (!cacheOnly && !lockOnly) RunScanControl(context);
    context.table.PrintSummary();
    return 0;
}

// The benchmark sections. Each measures one path of the module beside the
// raw calls beneath it and prints its rows into the shared table.
#pragma once

#include <map>
#include <string>

#include "BenchSetup.h"
#include "manager/CAVPluginWrap.h"
#include "Harness.h"
#include "HostLog/HostLogService.h"
#include "Table.h"

namespace bench {

// The block the raw lifecycle reference allocates and frees in place of the
// wrapper the manager makes for each instance.
constexpr std::size_t kWrapperBlockBytes = sizeof(AVPluginManager::CAVPluginWrap);

// The modules of the one row that scans copies of one file.
constexpr int kCopiedModules = 100;

struct Context {
    Table table;
    PairSettings pair;
    ThroughputSettings throughput;
    int discoveryRuns[4] = {15, 15, 9, 5};   // for 1, 10, 100 and 500 modules
    hostlog::LogHost host;                   // lines counted, not kept
    const ManagerModule* manager = nullptr;
    std::wstring singleRoot;                 // one module, AVPlugin_Bench.dll
    std::map<int, std::wstring> spreadRoots; // by module count: separately built modules
                                             // (199: the scan-control tree, one hanging module added)
    std::wstring copiesRoot;                 // kCopiedModules copies of AVPlugin_Bench.dll
};

// Bytes and allocations of the module's own code, linked into this program,
// and the process's memory after loading the biggest tree. Runs first, so
// that the peak it reads is that of loading, not of the other sections.
void RunMemory(Context& context);
void RunForwarding(Context& context);
void RunLifecycle(Context& context);
void RunDiscovery(Context& context);
void RunThreads(Context& context);
// The registry cache: warm start, first use and the size of the file.
void RunCache(Context& context);
// The isolated probe's start and its cost per module, linked from the module's code.
void RunProbe(Context& context);
// A first use while another manager's isolated scan waits for a hanging module.
void RunLock(Context& context);
// Scans the host controls: a hanging module among many, cancel, progress, rescan, cache writes.
void RunScanControl(Context& context);

}  // namespace bench

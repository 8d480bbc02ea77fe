// Memory: what the module's own code allocates per registered plugin and per
// loaded module, counted by the allocation hook around InitPlugins with the
// module's code linked into this program; and the process's memory after
// loading the biggest tree, against loading the same files by hand. The raw
// column of the byte rows is the size of the record the manager must keep in
// any case; that of the allocation rows, the blocks still held afterwards.
#include <windows.h>
// psapi.h needs windows.h before it.
#include <psapi.h>

#include <cstdio>
#include <vector>

#include "AllocHook/AllocationHook.h"
#include "ModuleEntry.h"
#include "describe/PluginRecords.h"
#include "RawCalls.h"
#include "Sections.h"

namespace bench {

using allochook::CurrentNothrowTally;
using allochook::NothrowTally;

namespace {

constexpr long kManyPlugins = 1000;
constexpr long kMostPlugins = 10000;
constexpr int kManyModules = 500;

struct InitFigures {
    NothrowTally during;  // what InitPlugins allocated
    LONG registered = 0;
    PROCESS_MEMORY_COUNTERS before = {};
    PROCESS_MEMORY_COUNTERS after = {};
};

PROCESS_MEMORY_COUNTERS MemoryCounters() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

// InitPlugins of a manager of the module's code linked into this program,
// made with no host; the figures stop before the manager is released.
bool MeasureInit(const std::wstring& root, long pluginsPerModule, InitFigures* figures) {
    PluginsPerModule perModule(pluginsPerModule);
    IAVPluginManager* manager = nullptr;
    if (FAILED(AVPluginManager::ModuleCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, nullptr,
                                                     reinterpret_cast<void**>(&manager)))) {
        return false;
    }
    figures->before = MemoryCounters();
    NothrowTally start = CurrentNothrowTally();
    manager->InitPlugins(root.c_str());
    figures->during = CurrentNothrowTally() - start;
    figures->after = MemoryCounters();
    figures->registered = manager->GetPluginCount();
    manager->Release();
    return true;
}

// What one more plugin or module adds: the difference between a big and a
// one-module run, over the number of extra items.
NothrowTally PerItem(const InitFigures& big, const InitFigures& one, long extra, double* bytes, double* kept) {
    NothrowTally added = big.during - one.during;
    *bytes = static_cast<double>(added.liveBytes) / static_cast<double>(extra);
    *kept = static_cast<double>(added.liveBlocks) / static_cast<double>(extra);
    return added;
}

Row BytesRow(const char* name, double bytes, std::size_t record, double limit, const char* note) {
    Row row;
    row.name = name;
    row.module = Figure(bytes);
    row.raw = Figure(static_cast<double>(record));
    row.ratio = bytes / static_cast<double>(record);
    char goal[24];
    std::snprintf(goal, sizeof goal, "<= %.0f B", limit);
    row.Judge(goal, bytes <= limit);
    row.note = note;
    return row;
}

Row BlocksRow(const char* name, const NothrowTally& added, long extra, double kept) {
    Row row;
    row.name = name;
    row.module = Figure(static_cast<double>(added.blocks) / static_cast<double>(extra));
    row.raw = Figure(kept);
    row.note = Figure(static_cast<double>(added.bytes - added.liveBytes) / static_cast<double>(extra)) +
               " bytes allocated and freed again per item";
    return row;
}

double Megabytes(SIZE_T bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

void RunMemory(Context& context) {
    context.table.PrintSection("memory: bytes the module keeps (raw = the record it must keep), and process memory");
    InitFigures one, plugins, modules, mostPlugins;
    if (!MeasureInit(context.singleRoot, 1, &one) || !MeasureInit(context.singleRoot, kManyPlugins, &plugins) ||
        !MeasureInit(context.singleRoot, kMostPlugins, &mostPlugins) || mostPlugins.registered != kMostPlugins ||
        !MeasureInit(context.spreadRoots[kManyModules], 1, &modules) || one.registered != 1 ||
        plugins.registered != kManyPlugins || modules.registered != kManyModules) {
        std::printf("memory: cannot fill the registries\n");
        return;
    }

    double pluginBytes = 0, pluginKept = 0, moduleBytes = 0, moduleKept = 0;
    NothrowTally perPlugin = PerItem(plugins, one, kManyPlugins - 1, &pluginBytes, &pluginKept);
    NothrowTally perModule = PerItem(modules, one, kManyModules - 1, &moduleBytes, &moduleKept);
    // Each extra module brought one plugin with it.
    moduleBytes -= pluginBytes;
    context.table.Print(BytesRow("bytes kept per registered plugin", pluginBytes, sizeof(AVPluginManager::PluginEntry),
                                 256, "1 vs 1000 plugins in one module; raw = sizeof(PluginEntry)"));
    double mostBytes = 0, mostKept = 0;
    PerItem(mostPlugins, one, kMostPlugins - 1, &mostBytes, &mostKept);
    context.table.Print(BytesRow("bytes kept per registered plugin, 10000", mostBytes,
                                 sizeof(AVPluginManager::PluginEntry), 256,
                                 "1 vs 10000 plugins in one module; the index and the lists' spare room included"));
    context.table.Print(BytesRow("bytes kept per loaded module (its plugin apart)", moduleBytes,
                                 sizeof(AVPluginManager::PluginLibrary), 640,
                                 "1 vs 500 modules; raw = sizeof(PluginLibrary)"));
    context.table.Print(BlocksRow("allocations per registered plugin (raw: kept)", perPlugin, kManyPlugins - 1, pluginKept));
    context.table.Print(BlocksRow("allocations per module and its plugin (raw: kept)", perModule, kManyModules - 1,
                                  moduleKept));

    // The same 500 files loaded by hand, for the memory they cost alone.
    LoadedModules loaded;
    loaded.reserve(1024);
    PROCESS_MEMORY_COUNTERS rawBefore = MemoryCounters();
    RawDiscover(context.spreadRoots[kManyModules], &loaded);
    PROCESS_MEMORY_COUNTERS rawAfter = MemoryCounters();
    RawUnload(&loaded);

    double moduleGrowth = Megabytes(modules.after.WorkingSetSize) - Megabytes(modules.before.WorkingSetSize);
    double rawGrowth = Megabytes(rawAfter.WorkingSetSize) - Megabytes(rawBefore.WorkingSetSize);
    Row growth;
    growth.name = "working set growth, 500 modules, MB";
    growth.module = Figure(moduleGrowth);
    growth.raw = Figure(rawGrowth);
    growth.ratio = rawGrowth > 0 ? moduleGrowth / rawGrowth : -1;
    growth.note = "private bytes growth " +
                  Figure(Megabytes(modules.after.PagefileUsage) - Megabytes(modules.before.PagefileUsage)) + " MB (raw " +
                  Figure(Megabytes(rawAfter.PagefileUsage) - Megabytes(rawBefore.PagefileUsage)) + " MB)";
    context.table.Print(growth);

    Row peak;
    peak.name = "peak working set after 500 modules, MB";
    peak.module = Figure(Megabytes(modules.after.PeakWorkingSetSize));
    peak.raw = "-";
    peak.note = "peak private bytes " + Figure(Megabytes(modules.after.PeakPagefileUsage)) +
                " MB; working set before loading " + Figure(Megabytes(modules.before.WorkingSetSize)) + " MB";
    context.table.Print(peak);
}

}  // namespace bench

// Instance lifecycle, lookup, listing and registration.
//
// CreatePlugin + ReleasePlugin of the last plugin in registries of 1 to
// 10,000 records, and beside 0 to 10,000 other live instances, against the
// plugin's create and destroy called directly, alone and with one allocation
// and free of a wrapper-sized block, which is what handing out any object
// costs. Both manager calls find the record through the identifier index
// and the release finds the wrapper by its address, so neither the registry
// size nor the number of live instances should show: the flatness row puts
// the largest case and the smallest side by side. A lookup of an identifier
// no record carries is timed at 10,000 records against 1. Registration is
// timed per plugin for one module of 10,000 plugins against one of 2,500.
#include <cstdio>
#include <cstring>
#include <vector>

#include "BaseLib/WLock.h"
#include "RawCalls.h"
#include "Sections.h"

namespace bench {

namespace {

constexpr int kListed = 1000;
constexpr long kLargest = 10000;

struct Registry {
    IAVPluginManager* manager = nullptr;
    GUID last = {};  // identifier of the last record
};

// A manager over one module that reports the given number of plugins.
Registry MakeRegistry(Context& context, long plugins) {
    PluginsPerModule perModule(plugins);
    Registry registry;
    registry.manager = context.manager->CreateManager(context.host.AsHost());
    if (registry.manager == nullptr) return registry;
    registry.manager->InitPlugins(context.singleRoot.c_str());
    LONG count = registry.manager->GetPluginCount();
    AVPluginDesc desc;
    if (count != plugins || FAILED(registry.manager->GetPluginInfo(count - 1, &desc))) {
        registry.manager->Release();
        registry.manager = nullptr;
        return registry;
    }
    registry.last = desc.guid;
    return registry;
}

Batch ModuleLifecycle(IAVPluginManager* manager, const GUID& id) {
    return [manager, id](long count) {
        for (long i = 0; i < count; ++i) {
            IAVPlugin* plugin = nullptr;
            manager->CreatePlugin(&id, 5, &plugin);
            manager->ReleasePlugin(plugin);
        }
    };
}

// The manager lock as CreatePlugin and ReleasePlugin each take it once,
// against the critical section it wraps.
void MeasureLockRoundTrip(Context& context) {
    WBASELIB::WLock lock;
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    Batch module = [&lock](long count) {
        for (long c = 0; c < count; ++c) {
            WBASELIB::WAutoLock hold(&lock);
            ClobberMemory();
        }
    };
    Batch raw = [&section](long count) {
        for (long c = 0; c < count; ++c) {
            EnterCriticalSection(&section);
            ClobberMemory();
            LeaveCriticalSection(&section);
        }
    };
    Row row = PairRow("lock round trip, ns (raw: critical section)", MeasurePair(module, raw, context.pair));
    row.note += "; two per create+release";
    context.table.Print(row);
    DeleteCriticalSection(&section);
}

// CreatePlugin of an identifier no record carries: the lock and one index
// probe, at 10,000 records against 1.
void MeasureLookup(Context& context, IAVPluginManager* largest, IAVPluginManager* smallest) {
    const GUID unknown = {0xFFFFFFFFu, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    auto lookups = [&unknown](IAVPluginManager* manager) {
        return [manager, &unknown](long count) {
            for (long c = 0; c < count; ++c) {
                IAVPlugin* plugin = nullptr;
                manager->CreatePlugin(&unknown, 5, &plugin);
            }
        };
    };
    PairResult result = MeasurePair(lookups(largest), lookups(smallest), context.pair);
    Row row = PairRow("lookup, unknown id, 10000 records, ns (raw: 1 record)", result);
    row.Judge("<= 1.25x", result.ratio.median <= 1.25);
    row.note += "; lock + one index probe";
    context.table.Print(row);
}

void MeasureListing(Context& context, IAVPluginManager* manager) {
    char title[120];
    std::snprintf(title, sizeof title, "listing: GetPluginCount + GetPluginInfo over %d records vs copying %d x %u bytes",
                  kListed, kListed, static_cast<unsigned>(sizeof(AVPluginDesc)));
    context.table.PrintSection(title);
    std::vector<AVPluginDesc> listed(kListed);
    std::vector<AVPluginDesc> source(kListed);
    for (int i = 0; i < kListed; ++i) manager->GetPluginInfo(i, &source[static_cast<std::size_t>(i)]);
    Batch module = [manager, &listed](long count) {
        for (long c = 0; c < count; ++c) {
            LONG n = manager->GetPluginCount();
            for (LONG i = 0; i < n; ++i) manager->GetPluginInfo(i, &listed[static_cast<std::size_t>(i)]);
            ClobberMemory();
        }
    };
    Batch raw = [&listed, &source](long count) {
        for (long c = 0; c < count; ++c) {
            for (std::size_t i = 0; i < listed.size(); ++i) {
                std::memcpy(&listed[i], &source[i], sizeof(AVPluginDesc));
                ClobberMemory();
            }
        }
    };
    PairResult list = MeasurePair(module, raw, context.pair);
    char name[80];
    std::snprintf(name, sizeof name, "list %d records, us per listing", kListed);
    Row row = PairRow(name, list, 1000);
    row.note = Figure(list.module.median / kListed) + " ns per record, one lock each";
    context.table.Print(row);
}

// count more live instances of id, kept while the object lives.
class LiveSet {
public:
    LiveSet(IAVPluginManager* manager, const GUID& id, long count) : m_manager(manager) {
        m_plugins.reserve(static_cast<std::size_t>(count));
        for (long i = 0; i < count; ++i) {
            IAVPlugin* plugin = nullptr;
            if (SUCCEEDED(manager->CreatePlugin(&id, 9, &plugin))) m_plugins.push_back(plugin);
        }
    }
    ~LiveSet() {
        for (IAVPlugin* plugin : m_plugins) m_manager->ReleasePlugin(plugin);
    }
    LiveSet(const LiveSet&) = delete;
    LiveSet& operator=(const LiveSet&) = delete;
    long Count() const { return static_cast<long>(m_plugins.size()); }

private:
    IAVPluginManager* m_manager;
    std::vector<IAVPlugin*> m_plugins;
};

// InitPlugins + release of a fresh manager over the one bench module
// describing plugins plugins. The bench keeps the module loaded meanwhile,
// so the loader's cost does not hide the manager's.
Batch Registration(Context& context, long plugins) {
    const ManagerModule* managers = context.manager;
    IUnknown* host = context.host.AsHost();
    const std::wstring& root = context.singleRoot;
    return [managers, host, &root, plugins](long count) {
        PluginsPerModule perModule(plugins);
        for (long c = 0; c < count; ++c) {
            IAVPluginManager* fresh = managers->CreateManager(host);
            fresh->InitPlugins(root.c_str());
            fresh->Release();
        }
    };
}

// Registration per plugin at 10,000 plugins against a quarter of that: the
// fixed cost of a manager, its scan and its one module (the current-directory
// change alone moves by a tenth of a millisecond) is measured beside each
// size and taken off, and a quarter keeps that noise small per plugin.
void MeasureRegistration(Context& context) {
    constexpr long kQuarter = kLargest / 4;
    PluginExports keepLoaded(context.singleRoot + L"AVPlugin_Bench.dll");
    PairResult large = MeasurePair(Registration(context, kLargest), Registration(context, 1), context.pair);
    PairResult quarter = MeasurePair(Registration(context, kQuarter), Registration(context, 1), context.pair);
    const double perLarge = (large.module.median - large.raw.median) / static_cast<double>(kLargest - 1);
    const double perQuarter = (quarter.module.median - quarter.raw.median) / static_cast<double>(kQuarter - 1);
    Row row;
    row.name = "InitPlugins, 1 module of 10000 plugins, ns per plugin";
    row.module = Figure(perLarge);
    row.raw = Figure(perQuarter);
    row.ratio = perQuarter > 0 ? perLarge / perQuarter : -1;
    row.Judge("<= 1.25x", row.ratio > 0 && row.ratio <= 1.25);
    row.note = "raw = per plugin at 2500; whole InitPlugins " + Figure(large.module.median / 1e6) +
               " ms, fixed part " + Figure(large.raw.median / 1e6) + " ms; linear is 1.00x";
    context.table.Print(row);
}

}  // namespace

void RunLifecycle(Context& context) {
    context.table.PrintSection("instance lifecycle: CreatePlugin + ReleasePlugin vs the plugin's create + destroy");
    PluginExports exports(context.singleRoot + L"AVPlugin_Bench.dll");
    AVPluginInfo info;
    if (!exports.Describe(0, &info)) {
        std::printf("lifecycle: cannot load the bench plugin\n");
        return;
    }
    IUnknown* host = context.host.AsHost();
    AVPluginCreateFn volatile create = info.pfnCreate;
    AVPluginDestroyFn volatile destroy = info.pfnDestroy;
    Batch direct = [&](long count) {
        for (long i = 0; i < count; ++i) destroy(create(host, 5));
    };
    Batch directWithBlock = [&](long count) {
        for (long i = 0; i < count; ++i) {
            AVPluginHandle handle = create(host, 5);
            AllocateAndFree(kWrapperBlockBytes);
            destroy(handle);
        }
    };

    MeasureLockRoundTrip(context);
    // Registration first, while the heap is as discovery finds it in a host:
    // after the 20,000 blocks of the rows below have come and gone, the
    // quarter-size run fits in their free space and the full one does not.
    MeasureRegistration(context);
    Registry smallest = MakeRegistry(context, 1);
    Registry largest = MakeRegistry(context, kLargest);
    if (smallest.manager == nullptr || largest.manager == nullptr) {
        std::printf("lifecycle: cannot fill the registries\n");
        if (smallest.manager != nullptr) smallest.manager->Release();
        if (largest.manager != nullptr) largest.manager->Release();
        return;
    }
    const Batch smallestLifecycle = ModuleLifecycle(smallest.manager, smallest.last);
    context.table.Print(PairRow("lifecycle, registry 1, ns (raw: create+destroy)",
                                MeasurePair(smallestLifecycle, direct, context.pair)));
    char name[96];
    Registry listed;
    const long sizes[] = {1, 100, kListed, kLargest};
    for (long size : sizes) {
        Registry registry = size == 1 ? smallest : size == kLargest ? largest : MakeRegistry(context, size);
        if (registry.manager == nullptr) {
            std::printf("lifecycle: cannot fill a registry of %ld\n", size);
            continue;
        }
        PairResult result = MeasurePair(ModuleLifecycle(registry.manager, registry.last), directWithBlock, context.pair);
        std::snprintf(name, sizeof name, "lifecycle, registry %ld, ns (raw: +%u-byte block)", size,
                      static_cast<unsigned>(kWrapperBlockBytes));
        Row row = PairRow(name, result);
        if (size == 1) row.Judge("<= 1.50x", result.ratio.median <= 1.5);
        context.table.Print(row);
        if (size == kListed) {
            listed = registry;
        } else if (registry.manager != smallest.manager && registry.manager != largest.manager) {
            registry.manager->Release();
        }
    }
    for (long live : {100L, kLargest}) {
        LiveSet others(smallest.manager, smallest.last, live);
        PairResult result = MeasurePair(smallestLifecycle, directWithBlock, context.pair);
        std::snprintf(name, sizeof name, "lifecycle, registry 1, %ld live, ns (raw: +block)", others.Count());
        context.table.Print(PairRow(name, result));
    }
    {
        // The largest case and the smallest, measured back to back.
        LiveSet others(largest.manager, largest.last, kLargest);
        PairResult result = MeasurePair(ModuleLifecycle(largest.manager, largest.last), smallestLifecycle, context.pair);
        std::snprintf(name, sizeof name, "flatness: registry 10000 + %ld live over 1 + 0, ns", others.Count());
        Row row = PairRow(name, result);
        row.Judge("<= 1.25x", result.ratio.median <= 1.25);
        row.note += "; raw = registry 1, none live";
        context.table.Print(row);
    }
    MeasureLookup(context, largest.manager, smallest.manager);
    smallest.manager->Release();
    largest.manager->Release();
    if (listed.manager != nullptr) {
        MeasureListing(context, listed.manager);
        listed.manager->Release();
    }
}

}  // namespace bench

// Instance lifecycle, lookup and listing.
//
// CreatePlugin + ReleasePlugin of the last plugin in registries of 1, 100
// and 1000 records, against the plugin's create and destroy called directly,
// alone and with one allocation and free of a wrapper-sized block, which is
// what handing out any object costs. Both manager calls walk the registry:
// the create to find the record, the release to find it again and drop its
// count. The per-record cost of that walk is measured on its own with an
// identifier no record carries, against the same compare done inline over
// records laid out as the registry lays them out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BaseLib/WLock.h"
#include "RawCalls.h"
#include "Sections.h"

namespace bench {

namespace {

constexpr int kLargestRegistry = 1000;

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

// Records of the registry's size, each its own heap block holding its
// identifier where a registry record does, reached through an array of
// pointers; none carries the identifier searched for.
class RawRecords {
public:
    explicit RawRecords(int count) {
        for (int i = 0; i < count; ++i) {
            unsigned char* block = static_cast<unsigned char*>(std::calloc(1, kRecordBytes));
            std::memcpy(block + kIdOffset, &i, sizeof i);
            m_blocks.push_back(block);
        }
    }
    ~RawRecords() {
        for (unsigned char* block : m_blocks) std::free(block);
    }
    RawRecords(const RawRecords&) = delete;
    RawRecords& operator=(const RawRecords&) = delete;

    int Count() const { return static_cast<int>(m_blocks.size()); }
    const unsigned char* Find(const GUID& id) const {
        for (const unsigned char* block : m_blocks) {
            if (std::memcmp(block + kIdOffset, &id, sizeof(GUID)) == 0) return block;
        }
        return nullptr;
    }

private:
    static constexpr std::size_t kRecordBytes = sizeof(AVPluginManager::PluginEntry);
    static constexpr std::size_t kIdOffset = offsetof(AVPluginDesc, guid);
    std::vector<unsigned char*> m_blocks;
};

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

void MeasureLookup(Context& context, IAVPluginManager* manager, double growthPerRecord) {
    RawRecords records(kLargestRegistry);
    const GUID unknown = {0xFFFFFFFFu, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    const unsigned char* volatile found = nullptr;
    Batch module = [manager, &unknown](long count) {
        for (long c = 0; c < count; ++c) {
            IAVPlugin* plugin = nullptr;
            manager->CreatePlugin(&unknown, 5, &plugin);
        }
    };
    Batch raw = [&records, &unknown, &found](long count) {
        for (long c = 0; c < count; ++c) found = records.Find(unknown);
    };
    PairResult walk = MeasurePair(module, raw, context.pair);
    char name[80];
    std::snprintf(name, sizeof name, "lookup, %d records, ns per record walked", records.Count());
    Row row = PairRow(name, walk, records.Count());
    row.Judge("<= 1.50ns", walk.module.median / records.Count() <= 1.5);
    row.note = "unknown id: lock + one full walk; lifecycle growth says " + Figure(growthPerRecord);
    context.table.Print(row);
}

void MeasureListing(Context& context, IAVPluginManager* manager) {
    char title[120];
    std::snprintf(title, sizeof title, "listing: GetPluginCount + GetPluginInfo over %d records vs copying %d x %u bytes",
                  kLargestRegistry, kLargestRegistry, static_cast<unsigned>(sizeof(AVPluginDesc)));
    context.table.PrintSection(title);
    std::vector<AVPluginDesc> listed(kLargestRegistry);
    std::vector<AVPluginDesc> source(kLargestRegistry);
    for (int i = 0; i < kLargestRegistry; ++i) manager->GetPluginInfo(i, &source[static_cast<std::size_t>(i)]);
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
    std::snprintf(name, sizeof name, "list %d records, us per listing", kLargestRegistry);
    Row row = PairRow(name, list, 1000);
    row.note = Figure(list.module.median / kLargestRegistry) + " ns per record, one lock each";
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
    const long sizes[] = {1, 100, kLargestRegistry};
    double first = 0;
    double growthPerRecord = 0;
    for (long size : sizes) {
        Registry registry = MakeRegistry(context, size);
        if (registry.manager == nullptr) {
            std::printf("lifecycle: cannot fill a registry of %ld\n", size);
            return;
        }
        Batch module = ModuleLifecycle(registry.manager, registry.last);
        if (size == 1) {
            context.table.Print(PairRow("lifecycle, registry 1, ns (raw: create+destroy)",
                                        MeasurePair(module, direct, context.pair)));
        }
        PairResult result = MeasurePair(module, directWithBlock, context.pair);
        char name[80];
        std::snprintf(name, sizeof name, "lifecycle, registry %ld, ns (raw: +%u-byte block)", size,
                      static_cast<unsigned>(kWrapperBlockBytes));
        Row row = PairRow(name, result);
        if (size == 1) {
            row.Judge("<= 1.50x", result.ratio.median <= 1.5);
            first = result.module.median;
        }
        context.table.Print(row);

        if (size != kLargestRegistry) {
            registry.manager->Release();
            continue;
        }
        // Two walks per lifecycle, each over one more record per size step.
        growthPerRecord = (result.module.median - first) / (2.0 * (size - 1));
        MeasureLookup(context, registry.manager, growthPerRecord);
        MeasureListing(context, registry.manager);
        registry.manager->Release();
    }
}

}  // namespace bench

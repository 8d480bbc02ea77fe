// Threads: forwarding calls and instance lifecycles from 1, 2, 4 and 8
// threads at once, as aggregate rates. Forwarding touches no lock and should
// scale with the cores; creation and release hold the manager lock, which
// serialises them across threads, and the figures show what that costs.
#include <cstdio>
#include <vector>

#include "RawCalls.h"
#include "Sections.h"

namespace bench {

namespace {

constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kMostThreads = 8;

// One row per thread count: both sides' rates in millions per second, and
// the ratio as raw rate over module rate, so that it reads as the cost
// ratio of the other sections.
void MeasureScaling(Context& context, const char* what, const ThreadBatch& module, const ThreadBatch& raw,
                    const ThroughputSettings& settings, const char* contendedNote) {
    double moduleOne = 0, rawOne = 0;
    for (int threads : kThreadCounts) {
        Spread moduleRate = MeasureThroughput(threads, module, settings);
        Spread rawRate = MeasureThroughput(threads, raw, settings);
        if (threads == 1) {
            moduleOne = moduleRate.median;
            rawOne = rawRate.median;
        }
        Row row;
        char text[120];
        std::snprintf(text, sizeof text, "%s, %d thread%s", what, threads, threads == 1 ? "" : "s");
        row.name = text;
        row.module = Figure(moduleRate.median / 1e6);
        row.raw = Figure(rawRate.median / 1e6);
        row.ratio = moduleRate.median > 0 ? rawRate.median / moduleRate.median : -1;
        if (moduleRate.min > 0) {
            row.ratioMin = rawRate.median / moduleRate.max;
            row.ratioMax = rawRate.median / moduleRate.min;
        }
        std::snprintf(text, sizeof text, "scaling x%.2f (raw x%.2f) over 1 thread%s", moduleRate.median / moduleOne,
                      rawRate.median / rawOne, threads > 1 ? contendedNote : "");
        row.note = text;
        context.table.Print(row);
    }
}

}  // namespace

void RunThreads(Context& context) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    char title[160];
    std::snprintf(title, sizeof title,
                  "threads (%lu cores): aggregate M/s, ratio = raw rate over module rate, range over the module runs",
                  static_cast<unsigned long>(system.dwNumberOfProcessors));
    context.table.PrintSection(title);

    IUnknown* host = context.host.AsHost();
    IAVPluginManager* manager = context.manager->CreateManager(host);
    PluginExports exports(context.singleRoot + L"AVPlugin_Bench.dll");
    AVPluginInfo info;
    AVPluginDesc desc;
    if (manager == nullptr || FAILED(manager->InitPlugins(context.singleRoot.c_str())) ||
        FAILED(manager->GetPluginInfo(0, &desc)) || !exports.Describe(0, &info)) {
        std::printf("threads: cannot set up the bench plugin\n");
        if (manager != nullptr) manager->Release();
        return;
    }

    // Each thread calls an instance of its own, on both sides.
    std::vector<IAVPlugin*> plugins(kMostThreads, nullptr);
    std::vector<AVPluginHandle> handles(kMostThreads, 0);
    for (std::size_t t = 0; t < plugins.size(); ++t) {
        manager->CreatePlugin(&desc.guid, static_cast<AVPluginArg>(t + 1), &plugins[t]);
        handles[t] = info.pfnCreate(host, static_cast<AVPluginArg>(t + 1));
    }
    AVPluginMethod7Fn volatile method7 = info.pfnMethod7;
    ThreadBatch moduleCalls = [&plugins](int thread, long count) {
        IAVPlugin* plugin = plugins[static_cast<std::size_t>(thread)];
        for (long i = 0; i < count; ++i) plugin->Method7(1, 2, 3, 4);
    };
    ThreadBatch rawCalls = [&method7, &handles](int thread, long count) {
        AVPluginHandle handle = handles[static_cast<std::size_t>(thread)];
        for (long i = 0; i < count; ++i) method7(handle, 1, 2, 3, 4);
    };
    ThroughputSettings calls = context.throughput;
    calls.chunk = 4096;
    MeasureScaling(context, "Method7, M calls/s", moduleCalls, rawCalls, calls, "");
    for (std::size_t t = 0; t < plugins.size(); ++t) {
        manager->ReleasePlugin(plugins[t]);
        info.pfnDestroy(handles[t]);
    }

    GUID id = desc.guid;
    AVPluginCreateFn volatile create = info.pfnCreate;
    AVPluginDestroyFn volatile destroy = info.pfnDestroy;
    ThreadBatch moduleLifecycle = [manager, id](int, long count) {
        for (long i = 0; i < count; ++i) {
            IAVPlugin* plugin = nullptr;
            manager->CreatePlugin(&id, 5, &plugin);
            manager->ReleasePlugin(plugin);
        }
    };
    ThreadBatch rawLifecycle = [&create, &destroy, host](int, long count) {
        for (long i = 0; i < count; ++i) {
            AVPluginHandle handle = create(host, 5);
            AllocateAndFree(kWrapperBlockBytes);
            destroy(handle);
        }
    };
    ThroughputSettings lifecycles = context.throughput;
    lifecycles.chunk = 64;
    MeasureScaling(context, "create+release, M/s", moduleLifecycle, rawLifecycle, lifecycles,
                   "; manager lock serialises");
    manager->Release();
}

}  // namespace bench

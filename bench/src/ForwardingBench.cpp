// Forwarding: an IAVPlugin call through the manager's wrapper against the
// same plugin function called through its pointer, with an instance handle
// of its own. The pointer is read from a volatile on every call, so the
// optimiser can neither inline the call nor drop it.
#include <cstdio>

#include "Sections.h"

namespace bench {

static Row ForwardingRow(const char* name, const PairResult& result) {
    Row row = PairRow(name, result);
    row.Judge("<= 2.00x", result.ratio.median <= 2.0);
    return row;
}

void RunForwarding(Context& context) {
    context.table.PrintSection("forwarding: one call through the wrapper vs the plugin function called directly");
    IUnknown* host = context.host.AsHost();
    IAVPluginManager* manager = context.manager->CreateManager(host);
    PluginExports exports(context.singleRoot + L"AVPlugin_Bench.dll");
    AVPluginDesc desc;
    AVPluginInfo info;
    IAVPlugin* plugin = nullptr;
    if (manager == nullptr || FAILED(manager->InitPlugins(context.singleRoot.c_str())) ||
        FAILED(manager->GetPluginInfo(0, &desc)) || FAILED(manager->CreatePlugin(&desc.guid, 7, &plugin)) ||
        !exports.Describe(0, &info)) {
        std::printf("forwarding: cannot set up the bench plugin\n");
        if (manager != nullptr) manager->Release();
        return;
    }
    AVPluginHandle handle = info.pfnCreate(host, 7);

    AVPluginMethod7Fn volatile method7 = info.pfnMethod7;
    PairResult seven = MeasurePair(
        [plugin](long count) {
            for (long i = 0; i < count; ++i) plugin->Method7(1, 2, 3, 4);
        },
        [&method7, handle](long count) {
            for (long i = 0; i < count; ++i) method7(handle, 1, 2, 3, 4);
        },
        context.pair);
    context.table.Print(ForwardingRow("Method7 (4 words), ns per call", seven));

    AVPluginMethod1Fn volatile method1 = info.pfnMethod1;
    PairResult one = MeasurePair(
        [plugin](long count) {
            for (long i = 0; i < count; ++i) plugin->Method1(1);
        },
        [&method1, handle](long count) {
            for (long i = 0; i < count; ++i) method1(handle, 1);
        },
        context.pair);
    context.table.Print(ForwardingRow("Method1 (1 word), ns per call", one));

    info.pfnDestroy(handle);
    manager->ReleasePlugin(plugin);
    manager->Release();
}

}  // namespace bench

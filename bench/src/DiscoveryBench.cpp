// Discovery: a fresh manager's InitPlugins over N module files, and its
// release, which unloads them, against a loop that finds the same files,
// loads them, calls both exports and unloads them again. Both sides pay the
// platform loader alike; the difference is the manager's own work: its
// records, its log lines and the current-directory change around each
// scanned folder.
#include <cstdio>

#include "BaseLib/WCurrentDirectoryScope.h"
#include "RawCalls.h"
#include "Sections.h"

namespace bench {

// What the module does around each scanned folder and the raw loop does not:
// save the current directory, make the folder current, and restore it.
static void MeasureFolderEntry(Context& context, const std::wstring& folder) {
    Batch module = [&folder](long count) {
        for (long c = 0; c < count; ++c) {
            WBASELIB::WCurrentDirectoryScope scope;
            scope.Enter(folder.c_str());
        }
    };
    Batch raw = [&folder](long count) {
        WCHAR saved[MAX_PATH];
        for (long c = 0; c < count; ++c) {
            GetCurrentDirectoryW(MAX_PATH, saved);
            SetCurrentDirectoryW(folder.c_str());
            SetCurrentDirectoryW(saved);
        }
    };
    Row row = PairRow("folder entry, us per scanned folder (raw: API)", MeasurePair(module, raw, context.pair), 1000);
    row.note += "; save, enter, restore the current directory";
    context.table.Print(row);
}

// One discovery row: a fresh manager's InitPlugins + release over root
// against the raw loop; false when either side missed a module.
static bool MeasureTree(Context& context, const std::wstring& root, int modules, int runs, PairResult* result,
                        long* lines) {
    const ManagerModule* manager = context.manager;
    IUnknown* host = context.host.AsHost();
    LoadedModules loaded;
    loaded.reserve(1024);
    {
        // Both sides must see every module once before they are timed.
        IAVPluginManager* probe = manager->CreateManager(host);
        long linesBefore = context.host.LinesWritten();
        probe->InitPlugins(root.c_str());
        LONG registered = probe->GetPluginCount();
        *lines = context.host.LinesWritten() - linesBefore;
        probe->Release();
        int described = RawDiscover(root, &loaded);
        RawUnload(&loaded);
        if (registered != modules || described != modules) {
            std::printf("discovery: %d modules gave %ld records and %d by hand\n", modules,
                        static_cast<long>(registered), described);
            return false;
        }
    }
    {
        Batch module = [manager, host, &root](long count) {
            for (long c = 0; c < count; ++c) {
                IAVPluginManager* fresh = manager->CreateManager(host);
                fresh->InitPlugins(root.c_str());
                fresh->Release();
            }
        };
        Batch raw = [&root, &loaded](long count) {
            for (long c = 0; c < count; ++c) {
                RawDiscover(root, &loaded);
                RawUnload(&loaded);
            }
        };
        PairSettings settings = context.pair;
        settings.runs = runs;
        *result = MeasurePair(module, raw, settings);
    }
    return true;
}

void RunDiscovery(Context& context) {
    context.table.PrintSection("discovery: InitPlugins + release vs find, load, both exports and unload by hand");
    MeasureFolderEntry(context, context.singleRoot);
    const int sizes[] = {1, 10, 100, 500};
    double perModule[4] = {0, 0, 0, 0};
    double rawPerModule[4] = {0, 0, 0, 0};
    for (int s = 0; s < 4; ++s) {
        int modules = sizes[s];
        PairResult result;
        long lines = 0;
        if (!MeasureTree(context, context.spreadRoots[modules], modules, context.discoveryRuns[s], &result, &lines)) {
            continue;
        }
        perModule[s] = result.module.median / modules / 1000;
        rawPerModule[s] = result.raw.median / modules / 1000;

        char name[80];
        std::snprintf(name, sizeof name, "discovery, %d module%s, us per module", modules, modules == 1 ? "" : "s");
        Row row = PairRow(name, result, 1000.0 * modules);
        row.Judge("<= 1.05x", result.ratio.median <= 1.05);
        char note[96];
        std::snprintf(note, sizeof note, "; %d runs, %ld log lines", result.runs, lines);
        row.note += note;
        context.table.Print(row);
    }
    if (perModule[1] > 0 && perModule[3] > 0) {
        Row flat;
        flat.name = "discovery, us per module at 500 over at 10";
        flat.module = Figure(perModule[3] / perModule[1]) + "x";
        flat.raw = Figure(rawPerModule[3] / rawPerModule[1]) + "x";
        flat.ratio = (perModule[3] / perModule[1]) / (rawPerModule[3] / rawPerModule[1]);
        flat.Judge("<= 1.10x", perModule[3] / perModule[1] <= 1.10);
        flat.note = "flat is 1.00x; ratio = module growth over raw growth";
        context.table.Print(flat);
    }
    // Copies of one file all want one image base: the loader relocates
    // each after the first, on both sides alike.
    PairResult copies;
    long lines = 0;
    if (MeasureTree(context, context.copiesRoot, kCopiedModules, context.discoveryRuns[2], &copies, &lines)) {
        char name[80];
        std::snprintf(name, sizeof name, "discovery, %d copies of one file, us per module", kCopiedModules);
        Row row = PairRow(name, copies, 1000.0 * kCopiedModules);
        row.note += "; one image base for all: relocated";
        context.table.Print(row);
    }
}

}  // namespace bench

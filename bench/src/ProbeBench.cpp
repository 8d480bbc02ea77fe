// The isolated probe: what starting avplugin-scan.exe costs, and what each
// module described there costs once it runs, against loading, describing
// and freeing the same module in this process.
#include <cstdio>
#include <string>
#include <vector>

#include "AVPluginManager/AVPluginSdk.h"
#include "ProbeClient.h"
#include "RawCalls.h"
#include "Sections.h"

namespace bench {

namespace {

// Every AVPlugin_*.dll of root and its immediate subfolders.
std::vector<std::wstring> ModulesOf(const std::wstring& root) {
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
    if (getCount != nullptr && getInfo != nullptr && SUCCEEDED(getCount(&count))) {
        AVPluginInfo info;
        for (LONG i = 0; i < count; ++i) getInfo(i, &info);
        ClobberMemory();
    }
    FreeLibrary(module);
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
}

}  // namespace bench

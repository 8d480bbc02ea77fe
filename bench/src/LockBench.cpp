// A first use while another manager scans: a warm manager (cache and loading
// on use) creates a plugin, its module loaded at first use, once alone and
// once while another manager's isolated scan waits for a module that hangs
// in its probe. A scan with the probe holds the module-wide lock only while
// it loads into the host, so the first use should not wait for the probe.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "AVPluginManager/IAVPluginManager2.h"
#include "HostSide/HostPaths.h"
#include "Sections.h"

namespace bench {

namespace {

IAVPluginManager2* Managed(const ManagerModule& module, IUnknown* host, DWORD flags, const std::wstring& cacheFile,
                           DWORD timeoutMs) {
    IAVPluginManager* manager = module.CreateManager(host);
    IAVPluginManager2* second = nullptr;
    manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second));
    manager->Release();
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = flags;
    options.cacheFile = (flags & AVSCAN_CACHE) != 0 ? cacheFile.c_str() : nullptr;
    options.probeTimeoutMs = timeoutMs;
    second->SetScanOptions(&options);
    return second;
}

// A warm start of root and the first use of its first plugin, in ms.
double FirstUse(const ManagerModule& module, IUnknown* host, const std::wstring& root, const std::wstring& cacheFile) {
    IAVPluginManager2* manager = Managed(module, host, AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, cacheFile, 0);
    manager->InitPlugins(root.c_str());
    AVPluginDesc desc = {};
    manager->GetPluginInfo(0, &desc);
    IAVPlugin* plugin = nullptr;
    double start = NowNs();
    manager->CreatePlugin(&desc.guid, 0, &plugin);
    double elapsed = (NowNs() - start) / 1e6;
    if (plugin != nullptr) manager->ReleasePlugin(plugin);
    manager->Release();
    return elapsed;
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

}  // namespace

void RunLock(Context& context) {
    context.table.PrintSection("first use while another manager probes (the module-wide lock)");
    const ManagerModule& module = *context.manager;
    IUnknown* host = context.host.AsHost();
    const std::wstring& root = context.singleRoot;
    std::wstring cacheFile = root + L"..\\first-use.cache";
    std::wstring hangRoot = root + L"..\\hang\\";
    CreateDirectoryW(hangRoot.c_str(), nullptr);
    if (!CopyFileW((root + L"AVPlugin_Bench.dll").c_str(), (hangRoot + L"AVPlugin_Hang.dll").c_str(), FALSE)) {
        std::printf("first use: the hanging module could not be laid out\n");
        return;
    }
    FirstUse(module, host, root, cacheFile);  // cold: the cache is written
    const int samples = context.discoveryRuns[1] * 2;

    std::vector<double> alone;
    for (int i = 0; i < samples; ++i) alone.push_back(FirstUse(module, host, root, cacheFile));

    // Another manager scans the hanging tree again and again, 2 s a scan.
    std::atomic<bool> stop{false};
    std::thread scanning([&] {
        while (!stop) {
            IAVPluginManager2* other = Managed(module, host, AVSCAN_ISOLATE, cacheFile, 2000);
            other->InitPlugins(hangRoot.c_str());
            other->Release();
        }
    });
    Sleep(500);  // its probe is on the hanging module by now
    std::vector<double> during;
    for (int i = 0; i < samples; ++i) during.push_back(FirstUse(module, host, root, cacheFile));
    stop = true;
    scanning.join();

    Row row;
    row.name = "first use during another manager's isolated scan, ms (raw: alone)";
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2f", Median(during));
    row.module = figure;
    std::snprintf(figure, sizeof figure, "%.2f", Median(alone));
    row.raw = figure;
    row.ratio = Median(alone) > 0 ? Median(during) / Median(alone) : -1;
    row.Judge("<= 1.20x", row.ratio >= 0 && row.ratio <= 1.2);
    row.note = "other scan: one module hanging in its probe, 2 s timeout; " + std::to_string(samples) + " first uses each";
    context.table.Print(row);
    DeleteFileW((hangRoot + L"AVPlugin_Hang.dll").c_str());
    RemoveDirectoryW(hangRoot.c_str());
    DeleteFileW(cacheFile.c_str());
}

}  // namespace bench

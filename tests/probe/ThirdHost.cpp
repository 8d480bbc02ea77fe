#include "ThirdHost.h"

#include <cstring>

namespace probe_tests {

double HostMs() {
    static const double perMs = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / perMs;
}

DWORD STDMETHODCALLTYPE ProgressLog::Call(void* context, const AVScanProgress* progress) {
    double at = HostMs();
    ProgressLog& self = *static_cast<ProgressLog*>(context);
    self.calls.push_back({progress->event, progress->index, progress->running, progress->elapsedMs,
                          progress->timeoutMs, progress->path != nullptr ? progress->path : L"", at});
    return self.decide ? self.decide(*progress) : AVSCANCB_CONTINUE;
}

std::vector<Told> ProgressLog::OfModule(LONG index) const {
    std::vector<Told> span;
    bool inside = false;
    for (const Told& told : calls) {
        inside = inside || (told.event == AVSCANEV_MODULE_START && told.index == index);
        if (inside) {
            span.push_back(told);
        }
        if (inside && told.event == AVSCANEV_MODULE_DONE && told.index == index) {
            break;
        }
    }
    return span;
}

void ThirdHost::TearDown() {
    if (third != nullptr) third->Release();
    third = nullptr;
    scanned.Reset();
    CacheFixture::TearDown();
}

void ThirdHost::Make(const ThirdOptions& given, ProgressLog* progress) {
    if (third != nullptr) third->Release();
    third = nullptr;
    scanned = cache_tests::Scanned(manager.Module(), host.AsHost());
    ASSERT_NE(scanned.Get(), nullptr);
    ASSERT_EQ(scanned->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = given.flags;
    cacheFile = CacheFile();
    options.cacheFile = (given.flags & AVSCAN_CACHE) != 0 ? cacheFile.c_str() : nullptr;
    options.scanner = given.scanner;
    options.probeTimeoutMs = given.timeoutMs;
    options.probes = given.probes;
    options.progress = progress != nullptr ? &ProgressLog::Call : nullptr;
    options.progressContext = progress;
    ASSERT_EQ(third->SetScanOptions(&options), S_OK);
    host.ClearLines();
}

void ThirdHost::Run() { ASSERT_EQ(third->InitPlugins(tree.Root().c_str()), S_OK); }

AVScanResult ThirdHost::Result() {
    AVScanResult result;
    std::memset(&result, 0xCC, sizeof result);
    result.cbSize = sizeof result;
    EXPECT_EQ(third->GetScanResult(&result), S_OK);
    return result;
}

}  // namespace probe_tests

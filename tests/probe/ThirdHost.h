// A host of the built DLL that drives a scan through IAVPluginManager3 and
// keeps every call of its progress function with the host's own clock: the
// tests of the heartbeat, the probe starts, the default probe count, the scan
// figures and the probe's log lines stand on it.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"

namespace probe_tests {

// The host's clock, in milliseconds.
double HostMs();

// One call of the progress function, as the host saw it.
struct Told {
    DWORD event;
    LONG index;
    LONG running;
    DWORD elapsedMs;
    DWORD timeoutMs;
    std::wstring path;
    double atMs;  // HostMs() when the call came
};

// The progress function: keeps every call, answers as decide says (continue without it).
struct ProgressLog {
    std::vector<Told> calls;
    std::function<DWORD(const AVScanProgress&)> decide;

    static DWORD STDMETHODCALLTYPE Call(void* context, const AVScanProgress* progress);
    // The calls for the module at index, from its start to its end.
    std::vector<Told> OfModule(LONG index) const;
};

struct ThirdOptions {
    DWORD flags = AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE;
    DWORD timeoutMs = 0;
    DWORD probes = 0;
    const wchar_t* scanner = nullptr;
};

class ThirdHost : public cache_tests::CacheFixture {
protected:
    void TearDown() override;

    // A fresh manager of the built DLL with these options and progress function (or none).
    void Make(const ThirdOptions& options, ProgressLog* progress);
    // InitPlugins over the tree.
    void Run();
    AVScanResult Result();
    std::vector<cache_tests::Status> Statuses() { return cache_tests::Statuses(scanned.Get()); }

    std::wstring cacheFile;
    cache_tests::Scanned scanned;
    IAVPluginManager3* third = nullptr;
};

}  // namespace probe_tests

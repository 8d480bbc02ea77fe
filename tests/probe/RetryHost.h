// A host of the built DLL for the tests of RetryModule and of a skip the
// host asks to remember: a fresh manager with the mode's options (the cache
// file in the tree, a probe timeout), an optional progress function that
// answers as the test decides, and what a scan did to one module.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"

namespace probe_tests {

// The host's progress function: answers each call as decide says (continue without one).
struct RetryProgress {
    std::function<DWORD(const AVScanProgress&)> decide;
    std::vector<LONG> waitedFor;  // the index of every AVSCANEV_WAITING call

    static DWORD STDMETHODCALLTYPE Call(void* context, const AVScanProgress* progress) {
        RetryProgress& self = *static_cast<RetryProgress*>(context);
        if (progress->event == AVSCANEV_WAITING) self.waitedFor.push_back(progress->index);
        return self.decide ? self.decide(*progress) : AVSCANCB_CONTINUE;
    }
};

class RetryHost : public cache_tests::CacheFixture {
protected:
    void TearDown() override {
        Drop();
        CacheFixture::TearDown();
    }
    void Drop() {
        if (third != nullptr) third->Release();
        third = nullptr;
        scanned.Reset();
    }
    // A fresh manager with flags, the probe timeout (with AVSCAN_ISOLATE) and progress (or none).
    void Make(DWORD flags, DWORD timeoutMs = 3000, RetryProgress* progress = nullptr) {
        Drop();
        scanned = cache_tests::Scanned(manager.Module(), host.AsHost());
        ASSERT_NE(scanned.Get(), nullptr);
        ASSERT_EQ(scanned->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        file = CacheFile();
        options.cacheFile = (flags & AVSCAN_CACHE) != 0 ? file.c_str() : nullptr;
        options.probeTimeoutMs = (flags & AVSCAN_ISOLATE) != 0 ? timeoutMs : 0;
        options.progress = progress != nullptr ? &RetryProgress::Call : nullptr;
        options.progressContext = progress;
        ASSERT_EQ(third->SetScanOptions(&options), S_OK);
        host.ClearLines();
    }
    // A fresh manager with these options, scanned over the tree's root.
    void Start(DWORD flags, DWORD timeoutMs = 3000, RetryProgress* progress = nullptr) {
        Make(flags, timeoutMs, progress);
        ASSERT_EQ(third->InitPlugins(tree.Root().c_str()), S_OK);
    }
    AVScanResult Result() {
        AVScanResult result = {};
        result.cbSize = sizeof result;
        EXPECT_EQ(third->GetScanResult(&result), S_OK);
        return result;
    }
    cache_tests::Status StatusAt(LONG index) {
        std::vector<cache_tests::Status> statuses = cache_tests::Statuses(scanned.Get());
        EXPECT_LT(static_cast<size_t>(index), statuses.size());
        return static_cast<size_t>(index) < statuses.size() ? statuses[index] : cache_tests::Status{};
    }
    // Log lines that hold text and name path as their module.
    int LinesAbout(const std::wstring& text, const std::wstring& path) {
        int count = 0;
        for (const std::wstring& line : host.Lines()) {
            count += line.find(text) != std::wstring::npos && line.find(L"DllPath = " + path + L".") != std::wstring::npos;
        }
        return count;
    }
    // A line of the module being loaded here or probed now (not one of a verdict remembered).
    int Described(const std::wstring& path) {
        int count = 0;
        for (const std::wstring& line : host.Lines()) {
            const bool about = line.find(path) != std::wstring::npos;
            count += about && (line.find(L"TryLoadPluginDll,PluginDll = ") != std::wstring::npos ||
                               line.find(L"TryLoadPluginDll,isolated probe,Verdict = ") != std::wstring::npos);
        }
        return count;
    }

    std::wstring file;
    cache_tests::Scanned scanned;
    IAVPluginManager3* third = nullptr;
};

}  // namespace probe_tests

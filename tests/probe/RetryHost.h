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
#include "RescanHost.h"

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

class RetryHost : public RescanHost {
protected:
    // A fresh manager with flags, the probe timeout (with AVSCAN_ISOLATE) and progress (or none).
    void Make(DWORD flags, DWORD timeoutMs = 3000, RetryProgress* progress = nullptr) {
        RescanHost::Make(flags, timeoutMs, progress != nullptr ? &RetryProgress::Call : nullptr, progress);
        host.ClearLines();
    }
    // A fresh manager with these options, scanned over the tree's root.
    void Start(DWORD flags, DWORD timeoutMs = 3000, RetryProgress* progress = nullptr) {
        Make(flags, timeoutMs, progress);
        ASSERT_EQ(third->InitPlugins(tree.Root().c_str()), S_OK);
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
};

}  // namespace probe_tests

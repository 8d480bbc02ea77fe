// A host of the built DLL for the rescan tests: a fresh manager with the
// mode's options (the cache file in the tree, a short probe timeout, a
// progress function when the test has one), its third interface at hand.
#pragma once

#include <windows.h>

#include <string>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"

namespace probe_tests {

class RescanHost : public cache_tests::CacheFixture {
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
    // A fresh manager with flags, the probe timeout (with AVSCAN_ISOLATE) and a progress function (or none).
    void Make(DWORD flags, DWORD timeoutMs = 3000, AVScanProgressFn progress = nullptr, void* context = nullptr) {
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
        options.progress = progress;
        options.progressContext = context;
        ASSERT_EQ(third->SetScanOptions(&options), S_OK);
    }
    AVScanResult Result() {
        AVScanResult result = {};
        result.cbSize = sizeof result;
        EXPECT_EQ(third->GetScanResult(&result), S_OK);
        return result;
    }

    std::wstring file;
    cache_tests::Scanned scanned;
    IAVPluginManager3* third = nullptr;
};

}  // namespace probe_tests

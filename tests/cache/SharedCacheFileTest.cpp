// Managers of one process that write one cache file at the same moment all
// succeed: each writes through a temporary file of its own, and the file
// left is one of theirs, whole. Here each manager scans a root of its own
// whose first module changed since the last round, so every scan writes the
// file at its end, then forgets each of its modules in turn (RetryModule
// writes the file each time); the scans start together round after round.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"

using namespace cache_tests;

namespace {

constexpr int kWriters = 4;
constexpr int kModules = 4;
constexpr int kRounds = 60;

// The threads meet here once a round, so that their scans, and so their writes, overlap.
class Rendezvous {
public:
    explicit Rendezvous(int parties) : m_parties(parties) {}
    void Meet() {
        const int round = m_round.load();
        if (m_arrived.fetch_add(1) + 1 == m_parties) {
            m_arrived = 0;
            m_round.fetch_add(1);
            return;
        }
        while (m_round.load() == round) {
            Sleep(0);
        }
    }

private:
    const int m_parties;
    std::atomic<int> m_arrived{0};
    std::atomic<int> m_round{0};
};

struct Writer {
    std::wstring root;
    std::wstring module;  // the first, changed every round
    int scans = 0;
    int retried = 0;
    int notWritten = 0;
    HRESULT lastDetail = S_OK;
};

class SharedCacheFile : public CacheFixture {};

TEST_F(SharedCacheFile, ManagersOfOneProcessWritingItAtOnceAllSucceed) {
    Writer writers[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        const std::wstring folder = L"root" + std::to_wstring(w) + L"\\";
        tree.MakeDir(folder);
        writers[w].root = tree.Path(folder);
        for (int m = kModules - 1; m >= 0; --m) {
            const std::wstring name = L"AVPlugin_W" + std::to_wstring(w) + L"M" + std::to_wstring(m) + L".dll";
            writers[w].module = LayPlugin(tree, folder + name, ModuleWith(2, 40u + 10u * w + m));
        }
    }
    const std::wstring cacheFile = CacheFile();
    Rendezvous rendezvous(kWriters);
    auto write = [&](Writer& writer) {
        for (int round = 0; round < kRounds; ++round) {
            Touch(writer.module, 1);  // its entry is no longer current: this round's scan writes the file
            Scanned scanned(manager.Module(), host.AsHost());
            IAVPluginManager3* third = nullptr;
            if (scanned.Get() == nullptr ||
                FAILED(scanned->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)))) {
                rendezvous.Meet();
                continue;
            }
            SetOptions(scanned.Get(), AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, cacheFile);
            rendezvous.Meet();
            if (third->InitPlugins(writer.root.c_str()) == S_OK) {
                AVScanResult result;
                std::memset(&result, 0, sizeof result);
                result.cbSize = sizeof result;
                if (third->GetScanResult(&result) == S_OK) {
                    ++writer.scans;
                    if ((result.flags & AVSCANR_CACHE_NOT_WRITTEN) != 0) {
                        ++writer.notWritten;
                        writer.lastDetail = result.cacheDetail;
                    }
                }
                for (LONG m = 0; m < kModules; ++m) {
                    writer.retried += third->RetryModule(m) == S_OK ? 1 : 0;  // a failed write has its line
                }
            }
            third->Release();
        }
    };
    std::vector<std::thread> threads;
    for (Writer& writer : writers) threads.emplace_back(write, std::ref(writer));
    for (std::thread& thread : threads) thread.join();

    for (const Writer& writer : writers) {
        EXPECT_EQ(writer.scans, kRounds);
        EXPECT_EQ(writer.retried, kRounds * kModules);
        EXPECT_EQ(writer.notWritten, 0) << "a write failed, the last with 0x" << std::hex << writer.lastDetail;
    }
    EXPECT_EQ(LinesContaining(host.Lines(), L"RegistryCache,file cannot be written"), 0);
    EXPECT_TRUE(CacheFileValid(cacheFile));
    for (const std::wstring& path : CachedPaths(cacheFile)) {
        EXPECT_NE(path.find(tree.Root()), std::wstring::npos) << testing::PrintToString(path);
    }
    // No temporary file is left beside it: each was renamed or removed.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((cacheFile + L".*.tmp").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "left beside the cache: " << testing::PrintToString(std::wstring(found.cFileName));
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

}  // namespace

// The cache written while an isolated scan waits: behind a module whose
// probe hangs, the answers that came in for the modules after it are in the
// file within a quarter of a second, as the scan's end would write them, so
// a host killed while it waits keeps them and its next start probes none of
// them again.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheEntries.h"
#include "CacheTestSupport.h"
#include "ProbeModules.h"
#include "TestPaths.h"

using namespace cache_tests;

namespace {

// The module that hangs in the root, walked first; the answering ones in a
// subfolder, walked after it: valid modules, one whose first record is
// invalid (registered by its second record's plugin index), and crashers.
struct Laid {
    std::wstring hung;
    std::vector<std::wstring> good;
    std::vector<std::wstring> secondRecord;
    std::vector<std::wstring> crashing;
    std::vector<std::wstring> Answering() const {
        std::vector<std::wstring> all = good;
        all.insert(all.end(), secondRecord.begin(), secondRecord.end());
        all.insert(all.end(), crashing.begin(), crashing.end());
        return all;
    }
};

constexpr DWORD kIsolatedWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE | AVSCAN_ISOLATE;
// Long enough that the hung probe outlasts the test's wait for the file.
constexpr DWORD kHangsMs = 600000;
// The bound on waiting for the answers to reach the file: measured 0.40 to
// 0.46 s from the host's start (x86 and x64, load averages up to 12 with a
// whole suite running beside it), of which 0.25 s is the wait between two
// writes; the bound leaves the machine forty times that.
constexpr DWORD kFileWaitMs = 20000;

class TickWrite : public CacheFixture {
protected:
    Laid Lay() {
        Laid laid;
        laid.hung = tree.CopyModule(AVPM_HOSTILE_ATTACH_HANG_DLL, L"AVPlugin_Hangs.dll");
        tree.MakeDir(L"sub");
        for (int i = 0; i < 24; ++i) {
            laid.good.push_back(tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"sub\\AVPlugin_Good" + std::to_wstring(i) + L".dll"));
        }
        for (int i = 0; i < 3; ++i) {
            laid.secondRecord.push_back(
                tree.CopyModule(AVPM_HOSTILE_FIRST_RECORD_INVALID_DLL, L"sub\\AVPlugin_Second" + std::to_wstring(i) + L".dll"));
            laid.crashing.push_back(
                tree.CopyModule(AVPM_HOSTILE_INFO_AV_DLL, L"sub\\AVPlugin_Crashes" + std::to_wstring(i) + L".dll"));
        }
        return laid;
    }

    // The host program, started over the tree with the cache file.
    HANDLE StartHost(const std::wstring& cacheFile) {
        std::wstring root = tree.Root();
        if (!root.empty() && root.back() == L'\\') {
            root += L"\\";  // or the final backslash escapes the closing quote
        }
        std::wstring command = L"\"" + testing_support::BuildDir() + AVPM_TICK_WRITE_HOST + L"\" \"" + root + L"\" \"" +
                               cacheFile + L"\" " + std::to_wstring(kHangsMs);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            ADD_FAILURE() << "cannot start the host: " << GetLastError();
            return nullptr;
        }
        CloseHandle(process.hThread);
        return process.hProcess;
    }

    // A scan in this process with a probe timeout of its own.
    Scanned ScanHere(const std::wstring& cacheFile, DWORD timeoutMs) {
        Scanned scanned(manager.Module(), host.AsHost());
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = kIsolatedWarm;
        options.cacheFile = cacheFile.c_str();
        options.probeTimeoutMs = timeoutMs;
        EXPECT_EQ(scanned->SetScanOptions(&options), S_OK);
        InitChecked(scanned.Get(), tree.Root().c_str());
        return scanned;
    }
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Waits until the cache file holds an entry for each of paths that passes
// current (bounded by kFileWaitMs), kills the host child and returns the
// file as it was then.
template <typename Current>
CacheContent KillOnceWritten(const std::wstring& cacheFile, HANDLE child, const std::vector<std::wstring>& paths, Current current) {
    const ULONGLONG started = GetTickCount64();
    CacheContent held;
    bool ended = false;
    auto holdsAll = [&] {
        if (!held.valid) return false;
        for (const std::wstring& path : paths) {
            const CacheEntry* entry = EntryOf(held, path);
            if (entry == nullptr || !current(*entry)) return false;
        }
        return true;
    };
    while (!holdsAll() && GetTickCount64() - started < kFileWaitMs && !ended) {
        ended = WaitForSingleObject(child, 50) == WAIT_OBJECT_0;
        held = ReadCacheEntriesOf(cacheFile);
    }
    const ULONGLONG waited = GetTickCount64() - started;
    std::printf("waited %llu ms from the host's start for the answers in the file\n", waited);
    TerminateProcess(child, 1);
    WaitForSingleObject(child, 30000);
    CloseHandle(child);
    EXPECT_FALSE(ended) << "the host ended by itself: its probe of the hung module did not hang";
    EXPECT_TRUE(holdsAll()) << "after " << waited << " ms behind the hung probe the file held " << held.entries.size()
                            << " entries for " << paths.size() << " answered modules ("
                            << (held.valid ? "valid" : held.fault) << ")";
    return ReadCacheEntriesOf(cacheFile);
}

TEST_F(TickWrite, AnswersBehindAHungProbeReachTheFileBeforeAKillAndAreNotProbedAgain) {
    const Laid laid = Lay();
    const std::vector<std::wstring> answering = laid.Answering();
    HANDLE child = StartHost(CacheFile());
    ASSERT_NE(child, nullptr);
    const CacheContent killed = KillOnceWritten(CacheFile(), child, answering, [](const CacheEntry&) { return true; });
    ASSERT_FALSE(HasFailure());

    // The file as the kill left it: each answer as the end of a whole scan writes it.
    ASSERT_TRUE(killed.valid) << killed.fault;
    EXPECT_TRUE(PathsHeldTwice(killed).empty()) << "a module is held twice";
    EXPECT_EQ(EntryOf(killed, laid.hung), nullptr) << "the module whose probe never answered has a verdict";
    const std::wstring whole = tree.Path(L"whole.cache");
    ScanHere(whole, 1000);
    const CacheContent complete = ReadCacheEntriesOf(whole);
    ASSERT_TRUE(complete.valid) << complete.fault;
    for (const std::wstring& path : answering) {
        const CacheEntry* written = EntryOf(killed, path);
        const CacheEntry* final = EntryOf(complete, path);
        ASSERT_NE(written, nullptr) << Narrow(path);
        ASSERT_NE(final, nullptr) << Narrow(path);
        EXPECT_EQ(written->state, final->state) << Narrow(path);
        EXPECT_EQ(written->detail, final->detail) << Narrow(path);
        EXPECT_EQ(written->records, final->records) << Narrow(path);
        EXPECT_EQ(written->verdictFlags, final->verdictFlags) << Narrow(path);
        EXPECT_EQ(written->sentence, final->sentence) << Narrow(path);
        EXPECT_EQ(written->verdictTime != 0, final->verdictTime != 0) << Narrow(path);
    }
    for (const std::wstring& path : laid.good) EXPECT_EQ(EntryOf(killed, path)->state, 1u) << Narrow(path);
    for (const std::wstring& path : laid.crashing) EXPECT_EQ(EntryOf(killed, path)->state, 4u) << Narrow(path);

    // The next start probes only the module that hung, and registers the
    // others from the file as it was at the kill.
    Scanned warm = ScanHere(CacheFile(), 1000);
    IAVPluginManager3* third = nullptr;
    ASSERT_EQ(warm->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
    AVScanResult result = {};
    result.cbSize = sizeof result;
    EXPECT_EQ(third->GetScanResult(&result), S_OK);
    third->Release();
    EXPECT_EQ(result.probesStarted, 1u) << "answers kept at the kill were probed again";
    std::vector<Status> statuses = Statuses(warm.Get());
    for (const std::wstring& path : answering) {
        const Status* status = StatusOf(statuses, path);
        ASSERT_NE(status, nullptr) << Narrow(path);
        EXPECT_NE(status->flags & AVMODULEF_REMEMBERED, 0u) << Narrow(path);
    }
    // A module registered by its second record's index is created from it at first use.
    for (LONG i = 0; i < warm->GetPluginCount(); ++i) {
        AVPluginDesc desc = {};
        IAVPlugin* plugin = nullptr;
        ASSERT_EQ(warm->GetPluginInfo(i, &desc), S_OK);
        ASSERT_EQ(warm->CreatePlugin(&desc.guid, 0, &plugin), S_OK) << i;
        EXPECT_EQ(warm->ReleasePlugin(plugin), S_OK);
    }
    statuses = Statuses(warm.Get());
    for (const std::wstring& path : laid.secondRecord) {
        const Status* status = StatusOf(statuses, path);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->state, AVMODULE_LOADED) << Narrow(path) << " " << Narrow(status->reason);
    }
}

}  // namespace

namespace {

// Modules changed since the file was written are probed again; the answers
// that come in for them take their old entries' places in every write, so
// the file never holds a module twice (a file that does is refused whole).
TEST_F(TickWrite, AnswersForChangedModulesTakeTheirOldEntriesPlaces) {
    const Laid laid = Lay();
    const std::vector<std::wstring> answering = laid.Answering();
    ScanHere(CacheFile(), 1000);
    const CacheContent before = ReadCacheEntriesOf(CacheFile());
    ASSERT_TRUE(before.valid) << before.fault;
    ASSERT_EQ(before.entries.size(), answering.size() + 1);
    Touch(laid.hung, 10);
    for (const std::wstring& path : answering) Touch(path, 10);

    HANDLE child = StartHost(CacheFile());
    ASSERT_NE(child, nullptr);
    const CacheContent killed = KillOnceWritten(CacheFile(), child, answering, [&](const CacheEntry& entry) {
        const FILETIME now = LastWrite(entry.path);
        return entry.lastWrite == (static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
    });
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(killed.valid) << killed.fault;
    EXPECT_TRUE(PathsHeldTwice(killed).empty()) << "a module is held twice: the next start would refuse the file";
    EXPECT_EQ(killed.entries.size(), answering.size() + 1) << "the hung module's old entry stays until it settles";
}

}  // namespace

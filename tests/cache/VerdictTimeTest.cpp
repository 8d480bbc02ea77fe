// When a verdict was given is part of the verdict: the first write stamps a
// failure with the time of the scan that found it, and every later write of
// the file keeps that time exactly, whatever makes it write (another module,
// another root scanned into the same file, a write while a scan runs with
// the entry not reached yet, a first use that finds a module changed). Read
// back from the file as a reader of the format reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>

#include "CacheEntries.h"
#include "CacheTestSupport.h"
#include "CaseName.h"
#include "WrittenAsItGoes.h"

using namespace cache_tests;

namespace {

constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
constexpr unsigned kGoodSeed = 61;

ULONGLONG Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The tree of each case: a good module in the root, and one refused in a
// subfolder, which the walk reaches last.
struct Laid {
    std::wstring root;
    std::wstring good;
    std::wstring refused;
};

class VerdictTime;

// What makes the file be written again. Each returns the versions of the
// file to look at, named, in the order they were written; each was written
// after the time was planted.
struct Rewrite {
    const char* what;
    std::function<std::vector<std::pair<std::string, std::string>>(VerdictTime&, const Laid&)> rewrite;
};

class VerdictTime : public CacheFixture, public testing::WithParamInterface<Rewrite> {
public:
    TempTree& Tree() { return tree; }
    Scanned Warm(const std::wstring& root) { return Scan(kWarm, root); }
    Scanned Manager() { return Scanned(manager.Module(), host.AsHost()); }
    std::wstring File() const { return CacheFile(); }
    static void Init(IAVPluginManager* scanned, const std::wstring& root) { InitChecked(scanned, root.c_str()); }
};

std::vector<std::pair<std::string, std::string>> AnotherModuleAdded(VerdictTime& f, const Laid& laid) {
    LayPlugin(f.Tree(), L"root\\AVPlugin_New.dll", ModuleWith(1, 62));
    f.Warm(laid.root).Reset();
    return {{"after the scan", ReadBytes(f.File())}};
}

// The refused module's entry is then another root's, kept as read; a scan of
// its own root after that takes it back from there.
std::vector<std::pair<std::string, std::string>> AnotherRootScanned(VerdictTime& f, const Laid& laid) {
    const std::wstring other = f.Tree().MakeDir(L"other\\");
    LayPlugin(f.Tree(), L"other\\AVPlugin_Other.dll", ModuleWith(1, 63));
    f.Warm(other).Reset();
    std::string kept = ReadBytes(f.File());
    LayPlugin(f.Tree(), L"root\\AVPlugin_New.dll", ModuleWith(1, 62));
    f.Warm(laid.root).Reset();
    return {{"kept by the other root's scan", kept}, {"back in its own root's scan", ReadBytes(f.File())}};
}

// The refused module is the last of the walk: while the scan writes as it
// goes it is not settled yet, and its entry is written back as it was read.
std::vector<std::pair<std::string, std::string>> AWriteAsItGoes(VerdictTime& f, const Laid& laid) {
    LayPlugin(f.Tree(), L"root\\AVPlugin_New.dll", ModuleWith(1, 62));
    WrittenAsItGoes watch(f.File());
    Scanned scanned = f.Manager();
    EXPECT_EQ(watch.Attach(scanned.Get(), kWarm), S_OK);
    VerdictTime::Init(scanned.Get(), laid.root);
    std::string unsettled = watch.FileAt(AVSCANEV_MODULE_START, laid.refused);
    EXPECT_NE(EntryOf(ReadCacheEntries(unsettled), laid.root + L"AVPlugin_New.dll"), nullptr)
        << "the scan wrote nothing as it went";
    scanned.Reset();
    return {{"written as the scan went, the entry unsettled", unsettled}, {"after the scan", ReadBytes(f.File())}};
}

// A deferred module that describes other records at its first use loses its
// entry: the file is written then, with no scan running.
std::vector<std::pair<std::string, std::string>> AFirstUseRewrites(VerdictTime& f, const Laid& laid) {
    Scanned scanned = f.Warm(laid.root);
    const std::string before = ReadBytes(f.File());
    TcModuleConfig other = ModuleWith(2, kGoodSeed + 100);
    TcConfigure(FileName(laid.good).c_str(), &other);
    const GUID id = PluginGuid(kGoodSeed, 0);
    IAVPlugin* plugin = nullptr;
    EXPECT_NE(scanned->CreatePlugin(&id, 0, &plugin), S_OK) << "the module was not found changed";
    if (plugin != nullptr) {
        scanned->ReleasePlugin(plugin);
    }
    std::string after = ReadBytes(f.File());
    EXPECT_TRUE(after != before) << "the first use wrote nothing";
    EXPECT_EQ(EntryOf(ReadCacheEntries(after), laid.good), nullptr) << "the changed module's entry stayed";
    return {{"after the first use", after}};
}

void PrintTo(const Rewrite& rewrite, std::ostream* out) { *out << rewrite.what; }

const Rewrite kRewrites[] = {
    {"AnotherModuleAdded", AnotherModuleAdded},
    {"AnotherRootScanned", AnotherRootScanned},
    {"AWriteAsItGoes", AWriteAsItGoes},
    {"AFirstUseRewrites", AFirstUseRewrites},
};

TEST_P(VerdictTime, EveryLaterWriteKeepsTheTimeTheVerdictWasGiven) {
    Laid laid;
    laid.root = tree.MakeDir(L"root\\");
    tree.MakeDir(L"root\\z");
    laid.good = LayPlugin(tree, L"root\\AVPlugin_Good.dll", ModuleWith(2, kGoodSeed));
    laid.refused = tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"root\\z\\AVPlugin_Refused.dll");

    const ULONGLONG before = Now();
    Scan(kWarm, laid.root).Reset();
    const ULONGLONG after = Now();
    std::string bytes = ReadBytes(CacheFile());
    CacheContent first = ReadCacheEntries(bytes);
    ASSERT_TRUE(first.valid) << first.fault;
    const CacheEntry* given = EntryOf(first, laid.refused);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given->state, 3u) << "remembered as refused";
    EXPECT_GE(given->verdictTime, before) << "a verdict is stamped with the time of the scan that gave it";
    EXPECT_LE(given->verdictTime, after);
    ASSERT_NE(EntryOf(first, laid.good), nullptr);
    EXPECT_EQ(EntryOf(first, laid.good)->verdictTime, 0u) << "a registered module has no verdict time";

    // Remembered from an earlier day, so that any later stamp differs from it.
    const ULONGLONG stamped = given->verdictTime;
    const ULONGLONG remembered = stamped - 86400ull * 10000000ull;
    const std::string stamp(reinterpret_cast<const char*>(&stamped), sizeof stamped);
    const size_t at = bytes.find(stamp);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(stamp, at + 1), std::string::npos) << "the time is not where it can be told apart";
    std::memcpy(&bytes[at], &remembered, sizeof remembered);
    const std::string planted = Resealed(bytes);
    ASSERT_TRUE(WriteBytes(CacheFile(), planted));
    ASSERT_EQ(EntryOf(ReadCacheEntries(planted), laid.refused)->verdictTime, remembered);

    for (const auto& version : GetParam().rewrite(*this, laid)) {
        SCOPED_TRACE(version.first);
        EXPECT_TRUE(version.second != planted) << "the file was not written again";
        CacheContent content = ReadCacheEntries(version.second);
        ASSERT_TRUE(content.valid) << content.fault;
        const CacheEntry* entry = EntryOf(content, laid.refused);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->state, 3u);
        EXPECT_EQ(entry->sentence, given->sentence);
        EXPECT_EQ(entry->verdictTime, remembered) << "the verdict's time was changed by a later write";
    }
}

INSTANTIATE_TEST_SUITE_P(Cache, VerdictTime, testing::ValuesIn(kRewrites), testing_support::CaseName);

}  // namespace

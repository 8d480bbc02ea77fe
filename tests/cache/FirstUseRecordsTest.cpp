// A module registered from its cache entry must describe, at its first use,
// exactly the valid records the entry holds: one that describes a valid
// record more (its count grown, a record refused at the scan valid now, an
// entry that lacks a record) is refused as changed, its entry leaves the
// file, and the next scan describes it again. Records it still refuses are
// no change. Loading on use in the host, with isolation and without.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager2.h"
#include "CacheTestSupport.h"
#include "CaseName.h"

using namespace cache_tests;

namespace {

#ifndef E_CHANGED_STATE
#define E_CHANGED_STATE static_cast<HRESULT>(0x8000000CL)
#endif

const unsigned kSeed = 7;

// The first (only) module's entry in a cache file's bytes without its first
// record, the file sealed again: an entry that lacks a record its module describes.
std::string WithoutFirstRecord(std::string bytes) {
    auto dword = [&bytes](size_t at) {
        DWORD value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    const size_t units = dword(32);
    const size_t count = 32 + 4 + (units + 1) * 2 + 8 + 8 + 4 + 4;  // after path, size, time, state and detail
    const DWORD records = dword(count);
    if (records == 0) return bytes;
    const DWORD fewer = records - 1;
    std::memcpy(&bytes[count], &fewer, 4);
    bytes.erase(count + 4, 4 + sizeof(AVPluginDesc));
    return Resealed(bytes);
}

struct Case {
    const char* what;
    TcModuleConfig scanned;  // how the module behaves at the scan
    TcModuleConfig used;     // and at its first use, its file unchanged
    bool dropFirstRecordFromTheFile;
    int createdIndex;        // the plugin asked for at first use
    HRESULT expected;
    int pluginsAfter;        // what the next scan registers of the module
};

TcModuleConfig Failing(TcModuleConfig config, unsigned mask) {
    config.infoFailMask = mask;
    return config;
}

const Case kCases[] = {
    {"CountGrownByAValidRecord", ModuleWith(2, kSeed), ModuleWith(3, kSeed), false, 0, E_CHANGED_STATE, 3},
    {"FirstRecordRefusedAtTheScanValidNow", Failing(ModuleWith(2, kSeed), 1u), ModuleWith(2, kSeed), false, 1,
     E_CHANGED_STATE, 2},
    {"EntryLacksTheFirstRecord", ModuleWith(2, kSeed), ModuleWith(2, kSeed), true, 1, E_CHANGED_STATE, 2},
    {"CountShrunk", ModuleWith(3, kSeed), ModuleWith(2, kSeed), false, 0, E_CHANGED_STATE, 2},
    {"CountGrownByARefusedRecord", ModuleWith(2, kSeed), Failing(ModuleWith(3, kSeed), 4u), false, 0, S_OK, 2},
    {"FirstRecordStillRefused", Failing(ModuleWith(2, kSeed), 1u), Failing(ModuleWith(2, kSeed), 1u), false, 1, S_OK,
     1},
    {"Unchanged", ModuleWith(2, kSeed), ModuleWith(2, kSeed), false, 1, S_OK, 2},
};

struct Mode {
    const char* what;
    DWORD flags;  // of the manager that loads on use; the scan before it loads in the host
};
const Mode kModes[] = {
    {"InTheHost", AVSCAN_CACHE | AVSCAN_LOAD_ON_USE},
    {"Isolated", AVSCAN_CACHE | AVSCAN_LOAD_ON_USE | AVSCAN_ISOLATE},
};

struct ModeCase {
    std::string what;
    Mode mode;
    Case test;
};
void PrintTo(const ModeCase& test, std::ostream* out) { *out << test.what; }
std::vector<ModeCase> ModeCases() {
    std::vector<ModeCase> cases;
    for (const Mode& mode : kModes) {
        for (const Case& test : kCases) cases.push_back({std::string(mode.what) + "_" + test.what, mode, test});
    }
    return cases;
}

class FirstUseRecords : public CacheFixture, public testing::WithParamInterface<ModeCase> {};

TEST_P(FirstUseRecords, AModuleDescribingMoreOrOtherRecordsThanItsEntryIsRefusedAndDescribedAgain) {
    const Mode& mode = GetParam().mode;
    const Case& test = GetParam().test;
    const std::wstring module = LayPlugin(tree, L"AVPlugin_A.dll", test.scanned);
    const std::wstring name = FileName(module);
    { Scanned cold = Scan(AVSCAN_CACHE | AVSCAN_LOAD_ON_USE); }  // loads it here and writes its entry
    ASSERT_EQ(CachedPaths(CacheFile()).size(), 1u);
    if (test.dropFirstRecordFromTheFile) {
        ASSERT_TRUE(WriteBytes(CacheFile(), WithoutFirstRecord(ReadBytes(CacheFile()))));
        ASSERT_TRUE(CacheFileValid(CacheFile()));
    }

    Scanned warm = Scan(mode.flags);
    std::vector<Status> statuses = Statuses(warm.Get());
    ASSERT_EQ(statuses.size(), 1u);
    ASSERT_EQ(statuses[0].state, AVMODULE_DEFERRED);
    ASSERT_NE(statuses[0].flags & AVMODULEF_REMEMBERED, 0u) << "registered from its entry";

    TcConfigure(name.c_str(), &test.used);
    host.ClearLines();
    const GUID id = PluginGuid(kSeed, test.createdIndex);
    IAVPlugin* plugin = nullptr;
    EXPECT_EQ(warm->CreatePlugin(&id, 0, &plugin), test.expected);
    if (plugin != nullptr) warm->ReleasePlugin(plugin);
    statuses = Statuses(warm.Get());
    ASSERT_EQ(statuses.size(), 1u);
    const bool refused = FAILED(test.expected);
    EXPECT_EQ(statuses[0].state, refused ? static_cast<DWORD>(AVMODULE_REFUSED) : static_cast<DWORD>(AVMODULE_LOADED));
    EXPECT_EQ(LinesContaining(host.Lines(), L"CreatePlugin,module changed since it was cached,DllPath = " + module + L"."),
              refused ? 1 : 0);
    EXPECT_EQ(CachedPaths(CacheFile()).size(), refused ? 0u : 1u) << "the changed module's entry must leave the file";
    warm.Reset();

    // The next scan describes it as it is now (in the host: the probe's process has no say in the module's behaviour).
    host.ClearLines();
    Scanned next = Scan(AVSCAN_CACHE | AVSCAN_LOAD_ON_USE);
    statuses = Statuses(next.Get());
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].plugins, test.pluginsAfter);
    EXPECT_EQ((statuses[0].flags & AVMODULEF_REMEMBERED) != 0, !refused) << "described again only when it changed";
}

INSTANTIATE_TEST_SUITE_P(LoadOnUse, FirstUseRecords, testing::ValuesIn(ModeCases()), testing_support::CaseName);

}  // namespace

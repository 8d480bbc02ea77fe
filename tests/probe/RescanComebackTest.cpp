// A module that goes and comes back between rescans, in every mode a rescan
// runs in: gone, it is flagged so; back, the flag goes and it stays the one
// module it was (not appended again), its plugins there as before.
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "CaseName.h"
#include "ProbeModules.h"
#include "ProbeTestSupport.h"
#include "RescanHost.h"

using namespace cache_tests;

namespace {

struct Mode {
    const char* what;
    DWORD flags;
};

const Mode kModes[] = {
    {"Default", 0},
    {"Cache", AVSCAN_CACHE},
    {"CacheLoadOnUse", AVSCAN_CACHE | AVSCAN_LOAD_ON_USE},
    {"Isolate", AVSCAN_ISOLATE},
    {"IsolateLoadOnUse", AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE},
    {"IsolateCacheLoadOnUse", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE},
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.what; }

class RescanComeback : public probe_tests::RescanHost, public testing::WithParamInterface<Mode> {};

TEST_P(RescanComeback, AModuleBackAfterItWentIsNoLongerFlaggedGone) {
    const std::wstring root = tree.MakeDir(L"root\\");
    const std::wstring a = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"root\\AVPlugin_A.dll");
    const std::wstring b = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"root\\AVPlugin_B.dll");
    const std::wstring away = tree.Path(L"AVPlugin_B.away");  // outside the root: the walk does not find it
    Make(GetParam().flags);
    ASSERT_EQ(third->InitPlugins(root.c_str()), S_OK);
    const std::vector<Status> first = Statuses(scanned.Get());
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(first[1].path, b);
    const LONG plugins = third->GetPluginCount();

    // Moved, not deleted: a module loaded in this process cannot be deleted on every system.
    ASSERT_TRUE(MoveFileW(b.c_str(), away.c_str()));
    ASSERT_EQ(third->Rescan(), S_OK);
    std::vector<Status> gone = Statuses(scanned.Get());
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_NE(gone[1].flags & AVMODULEF_GONE, 0u) << "a module gone from its folder is not flagged";
    EXPECT_EQ(gone[0].flags & AVMODULEF_GONE, 0u);

    // Back as the same file.
    ASSERT_TRUE(MoveFileW(away.c_str(), b.c_str()));
    ASSERT_EQ(third->Rescan(), S_OK);
    std::vector<Status> back = Statuses(scanned.Get());
    ASSERT_EQ(back.size(), 2u) << "a module back in its folder was taken as a new one";
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].path, first[i].path);
        EXPECT_EQ(back[i].flags & AVMODULEF_GONE, 0u) << "a module back in its folder is still flagged gone";
        EXPECT_EQ(back[i].flags & AVMODULEF_CHANGED, 0u) << "the same file is not a changed one";
        EXPECT_EQ(back[i].state, first[i].state);
    }
    EXPECT_EQ(third->GetPluginCount(), plugins);
    AVScanResult result = {};
    result.cbSize = sizeof result;
    ASSERT_EQ(third->GetScanResult(&result), S_OK);
    EXPECT_EQ(result.modules, 0) << "the rescan handled a module it held already";
}

INSTANTIATE_TEST_SUITE_P(Rescan, RescanComeback, testing::ValuesIn(kModes), testing_support::CaseName);

}  // namespace

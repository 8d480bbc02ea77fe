// A module whose load fails with no error number (under Wine, an exception
// in its DllMain whose code the loader turns into error 0) is refused by
// the isolated probe as the host refuses it: a failed load, E_FAIL, the
// module's own verdict, remembered with the cache; not an answer of the
// probe's that is not valid, which would end the probe and be tried again
// at every scan.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "ProbeModules.h"

using namespace cache_tests;

namespace {

class LoadErrorZero : public CacheFixture {};

TEST_F(LoadErrorZero, TheProbeRefusesTheModuleAsTheHostDoes) {
    const std::wstring failing = tree.CopyModule(AVPM_HOSTILE_LOAD_ERROR_ZERO_DLL, L"AVPlugin_A.dll");
    const std::wstring good = tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"AVPlugin_B.dll");

    // In the host, the loader's error 0 is E_FAIL.
    Status inHost;
    {
        Scanned scanned = Scan(AVSCAN_CACHE, tree.Root());
        std::vector<Status> statuses = Statuses(scanned.Get());
        ASSERT_EQ(statuses.size(), 2u);
        inHost = statuses[0];
    }
    ASSERT_EQ(inHost.state, AVMODULE_REFUSED);
    ASSERT_EQ(LinesContaining(host.Lines(), L"Load Library " + failing + L" failed,Error = 0."), 1)
        << "the loader did not fail this module with error 0 here: the test needs it";
    ASSERT_EQ(inHost.detail, E_FAIL);
    ASSERT_TRUE(DeleteFileW(CacheFile().c_str()));

    const DWORD isolated = AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    host.ClearLines();
    {
        Scanned scanned = Scan(isolated, tree.Root());
        std::vector<Status> statuses = Statuses(scanned.Get());
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(statuses[0].state, AVMODULE_REFUSED);
        EXPECT_EQ(statuses[0].flags, static_cast<DWORD>(AVMODULEF_PROBED));
        EXPECT_EQ(statuses[0].detail, inHost.detail) << "the probe's verdict differs from the host's";
        EXPECT_EQ(statuses[0].reason.find(L"answer was not valid"), std::wstring::npos)
            << testing::PrintToString(statuses[0].reason);
        EXPECT_EQ(statuses[1].state, AVMODULE_DEFERRED);
    }
    const std::vector<std::wstring> lines = host.Lines();
    EXPECT_EQ(LinesContaining(lines, L"isolated probe,Verdict = refused,Detail = -2147467259,"), 1);
    EXPECT_EQ(LinesContaining(lines, L"TryLoadPluginDll,isolated probe started again,DllPath = " + good + L"."), 0)
        << "the probe was ended over the module's answer";

    // Its verdict is the module's, so the cache remembers it: nothing is probed again.
    host.ClearLines();
    Scanned again = Scan(isolated, tree.Root());
    std::vector<Status> statuses = Statuses(again.Get());
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].state, AVMODULE_REFUSED);
    EXPECT_EQ(statuses[0].flags, static_cast<DWORD>(AVMODULEF_PROBED | AVMODULEF_REMEMBERED));
    EXPECT_EQ(LinesContaining(host.Lines(), L"isolated probe,Verdict = "), 0);
}

}  // namespace

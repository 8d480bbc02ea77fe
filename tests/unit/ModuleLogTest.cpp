// Binding the host's log service and writing lines through it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "HostLog/HostLogService.h"
#include "ModuleLog.h"

using namespace AVPluginManager;

namespace {

class ModuleLogBinding : public ::testing::Test {
protected:
    void SetUp() override { ReleaseModuleLog(); }
    void TearDown() override { ReleaseModuleLog(); }
};

TEST_F(ModuleLogBinding, BindsOnceWithTheNameAndTheTwoIntegers) {
    hostlog::LogHost host;
    ASSERT_EQ(BindModuleLog(host.AsHost(), L"AVPluginManager"), S_OK);
    ASSERT_NE(host.LastLog(), nullptr);
    EXPECT_EQ(host.LastLog()->Name(), L"AVPluginManager");
    EXPECT_EQ(host.LastLog()->Arg1(), 3);
    EXPECT_EQ(host.LastLog()->Arg2(), 2);
    EXPECT_EQ(host.References(), 0) << "the factory was not released";

    hostlog::LogHost other;
    EXPECT_EQ(BindModuleLog(other.AsHost(), L"Other"), S_OK);
    EXPECT_EQ(other.CreateLogCalls(), 0);
    EXPECT_EQ(host.CreateLogCalls(), 1);

    LogLine(L"Value %s and %d.\n", L"text", -7);
    EXPECT_EQ(host.Lines(), std::vector<std::wstring>{L"Value text and -7.\n"});

    // The module holds one reference beside the host's own; detach gives it back.
    EXPECT_EQ(host.LastLog()->References(), 2);
    ReleaseModuleLog();
    EXPECT_EQ(host.LastLog()->References(), 1);
    EXPECT_EQ(CurrentModuleLog(), nullptr);
}

TEST_F(ModuleLogBinding, FailuresLeaveNoLogAndTheNextCreationTriesAgain) {
    // A log bound and released before: no failure below may bring it back.
    hostlog::LogHost earlier;
    ASSERT_EQ(BindModuleLog(earlier.AsHost(), L"earlier"), S_OK);
    LogLine(L"Bound.\n");
    ReleaseModuleLog();

    hostlog::LogHost host;
    EXPECT_EQ(BindModuleLog(nullptr, L"name"), E_FAIL);
    EXPECT_EQ(BindModuleLog(host.AsHost(), nullptr), E_FAIL);

    host.RefuseFactory(true);
    EXPECT_EQ(BindModuleLog(host.AsHost(), L"name"), E_NOINTERFACE);
    host.RefuseFactory(false);

    host.FailCreateLog(E_ACCESSDENIED);
    EXPECT_EQ(BindModuleLog(host.AsHost(), L"name"), E_ACCESSDENIED);
    EXPECT_EQ(CurrentModuleLog(), nullptr);
    EXPECT_EQ(host.References(), 0);
    LogLine(L"Skipped.\n");  // no log: the line reaches neither host, now or once one binds
    EXPECT_EQ(earlier.Lines(), std::vector<std::wstring>{L"Bound.\n"});

    host.FailCreateLog(S_OK);
    EXPECT_EQ(BindModuleLog(host.AsHost(), L"name"), S_OK);
    EXPECT_NE(CurrentModuleLog(), nullptr);
    EXPECT_TRUE(host.Lines().empty());
}

TEST_F(ModuleLogBinding, RacingFirstBindingsBindOneLogAndLoseNoReference) {
    for (int round = 0; round < 20; ++round) {
        ReleaseModuleLog();
        hostlog::LogHost host;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] { EXPECT_EQ(BindModuleLog(host.AsHost(), L"race"), S_OK); });
        }
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(host.CreateLogCalls(), 1) << "round " << round;
        EXPECT_EQ(host.LastLog()->References(), 2);
        ReleaseModuleLog();
        EXPECT_EQ(host.LastLog()->References(), 1);
    }
}

}  // namespace

// Binding the host's log service and writing lines through it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "HostLog/HostLogService.h"
#include "ModuleLog.h"

using namespace AVPluginManager;

namespace {

// A host whose CreateLog a test shapes: it waits before it creates (so that
// racing bindings all reach the factory's call at once), and it may create a
// log, write it out and still report failure, which the caller must not take.
class ShapedFactory final : public ILogFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return hostlog::AnswerQueryInterface(static_cast<ILogFactory*>(this),
                                             IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ILogFactory),
                                             ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateLog(const WCHAR* name, LONG arg1, LONG arg2, ILog** ppLog) override {
        Sleep(delayMs);
        HRESULT hr = logs.CreateLog(name, arg1, arg2, ppLog);
        if (SUCCEEDED(hr) && FAILED(failAfterWriting)) {
            written.push_back(*ppLog);  // the factory's to give back, not the caller's
            return failAfterWriting;
        }
        return hr;
    }
    ~ShapedFactory() {
        for (ILog* log : written) log->Release();
    }

    hostlog::LogHost logs;
    DWORD delayMs = 0;
    HRESULT failAfterWriting = S_OK;
    std::vector<ILog*> written;
};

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

// A factory that writes a log out and still fails has bound nothing: no line
// goes through that log, and the next creation asks the host again.
TEST_F(ModuleLogBinding, ALogWrittenOutByAFailedCreateLogIsNotBound) {
    ShapedFactory host;
    host.failAfterWriting = E_FAIL;
    EXPECT_EQ(BindModuleLog(&host, L"name"), E_FAIL);
    ASSERT_EQ(host.written.size(), 1u);
    EXPECT_EQ(CurrentModuleLog(), nullptr);
    LogLine(L"Skipped.\n");
    EXPECT_TRUE(host.logs.Lines().empty());
    EXPECT_EQ(host.logs.LastLog()->References(), 2) << "the caller took or gave back the factory's reference";

    host.failAfterWriting = S_OK;
    EXPECT_EQ(BindModuleLog(&host, L"name"), S_OK);
    EXPECT_EQ(host.logs.CreateLogCalls(), 2);
    LogLine(L"Bound.\n");
    EXPECT_EQ(host.logs.LastLog()->Lines(), std::vector<std::wstring>{L"Bound.\n"});
    EXPECT_TRUE(static_cast<hostlog::RecordingLog*>(host.written[0])->Lines().empty());
}

// Every thread waits at a gate and the host takes 50 ms to create its log, so
// each thread has found no log bound before the first binding is published:
// only the check made again under the binding lock keeps it to one creation.
TEST_F(ModuleLogBinding, RacingFirstBindingsBindOneLogAndLoseNoReference) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        ReleaseModuleLog();
        ShapedFactory host;
        host.delayMs = 50;
        std::atomic<int> ready{0};
        std::atomic<bool> open{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (!open.load()) std::this_thread::yield();
                EXPECT_EQ(BindModuleLog(&host, L"race"), S_OK);
            });
        }
        while (ready.load() < kThreads) std::this_thread::yield();
        open = true;
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(host.logs.CreateLogCalls(), 1) << "round " << round;
        EXPECT_EQ(host.logs.LastLog()->References(), 2);
        ReleaseModuleLog();
        EXPECT_EQ(host.logs.LastLog()->References(), 1);
    }
}

}  // namespace

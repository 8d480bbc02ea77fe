// The module's lifetime against its host: a log factory that re-enters the
// module while it binds, and scans of several managers on several threads.
// Each runs against the built DLL, loaded from disk as a host loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostLog/HostLogService.h"
#include "Journal.h"
#include "ModuleHost.h"
#include "TempTree.h"
#include "TestPaths.h"

using namespace testing_support;

namespace {

// A host whose log factory, the first time it is asked for a log, creates a
// component of the module on the same thread (as a host does that builds its
// services out of components) before it makes the log.
class ReentrantLogHost final : public ILogFactory {
public:
    explicit ReentrantLogHost(LoadedModule* module) : m_module(module) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return hostlog::AnswerQueryInterface(static_cast<ILogFactory*>(this),
                                             IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ILogFactory),
                                             ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_references); }
    HRESULT STDMETHODCALLTYPE CreateLog(const WCHAR* name, LONG arg1, LONG arg2, ILog** ppLog) override {
        if (!m_reentered) {
            m_reentered = true;
            IAVPluginManager* nested = m_module->CreateManager(this, &m_nestedResult);
            if (nested != nullptr) nested->Release();
        }
        HRESULT hr = m_logs.CreateLog(name, arg1, arg2, ppLog);
        if (SUCCEEDED(hr)) m_made.push_back(static_cast<hostlog::RecordingLog*>(*ppLog));
        return hr;
    }

    // Every log made, in order; the host keeps its own reference on each.
    const std::vector<hostlog::RecordingLog*>& Made() const { return m_made; }

    HRESULT NestedResult() const { return m_nestedResult; }
    hostlog::LogHost& Logs() { return m_logs; }
    LONG References() const { return m_references.load(); }

private:
    LoadedModule* m_module;
    hostlog::LogHost m_logs;
    std::vector<hostlog::RecordingLog*> m_made;
    bool m_reentered = false;
    HRESULT m_nestedResult = E_UNEXPECTED;
    std::atomic<LONG> m_references{0};
};

TEST(LogBinding, AFactoryThatCreatesAComponentWhileBindingLosesNoLogReference) {
    TempTree tree;
    LoadedModule module(tree.CopyModule(AVPM_MANAGER_DLL, L"AVPluginManager.dll"));
    ASSERT_TRUE(module.ok());
    ReentrantLogHost host(&module);
    IAVPluginManager* manager = module.CreateManager(&host);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(host.NestedResult(), S_OK);
    // Two logs were made, one for each binding; the module keeps one of them
    // and gives the other back at once.
    ASSERT_EQ(host.Made().size(), 2u);
    EXPECT_EQ(host.Made()[0]->References() + host.Made()[1]->References(), 3) << "the module holds one log";
    manager->Release();

    module.Unload();
    EXPECT_EQ(host.References(), 0);
    for (size_t i = 0; i < host.Made().size(); ++i) {
        EXPECT_EQ(host.Made()[i]->References(), 1) << "log " << i << " is still held after the module was unloaded";
    }
}

// A root with plugin modules in it and in several subfolders, so every scan
// moves the current directory many times.
class ConcurrentScans : public ::testing::Test {
protected:
    static constexpr int kRounds = 20;
    static constexpr int kFolders = 4;

    void SetUp() override {
        root = tree.MakeDir(L"AVPlugins");
        tree.CopyModule(AVPM_TEST_PLUGIN_DLL, L"AVPlugins\\AVPlugin_Root.dll");
        for (int i = 0; i < kFolders; ++i) {
            std::wstring folder = L"AVPlugins\\Folder" + std::to_wstring(i);
            tree.MakeDir(folder);
            tree.CopyModule(AVPM_TEST_PLUGIN_DLL, folder + L"\\AVPlugin_In" + std::to_wstring(i) + L".dll");
        }
        module.reset(new LoadedModule(tree.CopyModule(AVPM_MANAGER_DLL, L"AVPluginManager.dll")));
        ASSERT_TRUE(module->ok());
    }

    // Runs work(thread) on two threads that start together.
    template <typename Work>
    static void OnTwoThreads(Work work) {
        std::atomic<int> ready{0};
        auto run = [&](int thread) {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            work(thread);
        };
        std::thread first(run, 0);
        std::thread second(run, 1);
        first.join();
        second.join();
    }

    JournalScope journal;
    TempTree tree;
    hostlog::LogHost host;
    std::wstring root;
    std::unique_ptr<LoadedModule> module;
};

TEST_F(ConcurrentScans, TwoManagersScanningAtOnceLeaveTheHostInItsOwnFolder) {
    const std::wstring before = CurrentDirectory();
    int strayRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        OnTwoThreads([&](int) {
            IAVPluginManager* manager = module->CreateManager(host.AsHost());
            if (manager == nullptr) return;
            manager->InitPlugins(root.c_str());
            manager->Release();
        });
        if (CurrentDirectory() != before) {
            ++strayRounds;
            SetCurrentDirectoryW(before.c_str());
        }
    }
    EXPECT_EQ(strayRounds, 0) << "rounds of " << kRounds << " that left the host in another folder";
}

TEST_F(ConcurrentScans, ASecondInitPluginsThatWaitedSeesTheFirstOnesResult) {
    const LONG expected = kFolders + 1;  // one plugin in each module
    int doubleScans = 0;
    for (int round = 0; round < kRounds; ++round) {
        IAVPluginManager* manager = module->CreateManager(host.AsHost());
        ASSERT_NE(manager, nullptr);
        host.ClearLines();
        HRESULT results[2] = {E_UNEXPECTED, E_UNEXPECTED};
        OnTwoThreads([&](int thread) { results[thread] = manager->InitPlugins(root.c_str()); });
        EXPECT_EQ(results[0], S_OK);
        EXPECT_EQ(results[1], S_OK);
        std::vector<std::wstring> lines = host.Lines();
        bool oneScan = manager->GetPluginCount() == expected &&
                       std::count(lines.begin(), lines.end(), L"AVPluginManager is already initialized.\n") == 1;
        doubleScans += oneScan ? 0 : 1;
        manager->Release();
    }
    EXPECT_EQ(doubleScans, 0) << "rounds of " << kRounds << " in which both calls scanned";
}

}  // namespace

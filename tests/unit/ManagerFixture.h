// A plugin manager built from the module's code in this program, with a host
// log that records every line, a fresh plugin journal and a folder tree of
// its own for each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CAVPluginManager.h"
#include "CaseName.h"
#include "HostLog/HostLogService.h"
#include "HostLog/LogFormat.h"
#include "Journal.h"
#include "ManagerTestPeer.h"
#include "ModuleLog.h"
#include "TempTree.h"
#include "TestPaths.h"

namespace testing_support {

using AVPluginManager::Peer;

// Owns one reference to a manager made by its creation function.
struct ManagerHandle {
    AVPluginManager::CAVPluginManager* object = nullptr;

    ManagerHandle() = default;
    explicit ManagerHandle(IUnknown* host, IUnknown* outer = nullptr) { Create(host, outer); }
    ~ManagerHandle() { Reset(); }
    ManagerHandle(const ManagerHandle&) = delete;
    ManagerHandle& operator=(const ManagerHandle&) = delete;

    void Create(IUnknown* host, IUnknown* outer = nullptr) {
        HRESULT result = E_FAIL;
        void* made = AVPluginManager::CAVPluginManager::CreateObject(outer, host, &result);
        auto* unknown = static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(made);
        object = static_cast<AVPluginManager::CAVPluginManager*>(unknown);
        object->NonDelegatingAddRef();
    }
    void Reset() {
        if (object != nullptr) {
            object->NonDelegatingRelease();
            object = nullptr;
        }
    }
    AVPluginManager::CAVPluginManager* operator->() const { return object; }
    IAVPluginManager* Interface() const { return object; }
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AVPluginManager::ReleaseModuleLog();
        ASSERT_EQ(AVPluginManager::BindModuleLog(host.AsHost(), L"unit"), S_OK);
        manager.Create(host.AsHost());
        host.ClearLines();
    }
    void TearDown() override {
        manager.Reset();
        AVPluginManager::ReleaseModuleLog();
    }

    // Copies the test plugin into the tree as relative and sets how it behaves.
    std::wstring AddPlugin(const std::wstring& relative, const TcModuleConfig& config) {
        std::wstring path = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, relative);
        TcConfigure(FileName(path).c_str(), &config);
        return path;
    }
    std::wstring AddPlugin(const std::wstring& relative, int count, unsigned seed, DWORD flags = 0) {
        return AddPlugin(relative, ModuleWith(count, seed, flags));
    }

    std::vector<std::wstring> Lines() const { return host.Lines(); }

    // Declared first so the tree is removed after the manager has unloaded its modules.
    JournalScope journal;
    TempTree tree;
    hostlog::LogHost host;
    ManagerHandle manager;
};

}  // namespace testing_support

// A plugin manager built from the module's code in this program. Only for
// test programs that link the module's code (AVPluginManagerCore) and its
// internal headers (AVPluginManagerInternal).
#pragma once

#include <gtest/gtest.h>

#include "manager/CAVPluginManager.h"
#include "ManagerFixture.h"
#include "ManagerTestPeer.h"
#include "ModuleLog.h"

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

// The fixture's source: the module log bound to the test's host, as the
// module's creation function binds it, then one manager.
struct CoreManager : ManagerHandle {
    void Start(IUnknown* host) {
        AVPluginManager::ReleaseModuleLog();
        ASSERT_EQ(AVPluginManager::BindModuleLog(host, L"unit"), S_OK);
        Create(host);
    }
    void Stop() {
        Reset();
        AVPluginManager::ReleaseModuleLog();
    }
};

using ManagerTest = ManagerFixture<CoreManager>;

}  // namespace testing_support

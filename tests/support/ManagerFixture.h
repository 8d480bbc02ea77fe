// One fixture for every test that drives a plugin manager over real plugin
// modules: a host log that records every line, a fresh plugin journal and a
// folder tree of its own per test, and a manager made by one of two sources:
// CoreManager (the module's code linked into the test program, CoreManager.h)
// or BuiltManager (the built DLL loaded from disk as a host loads it,
// BuiltManager.h).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager.h"
#include "CaseName.h"
#include "HostLog/HostLogService.h"
#include "HostLog/LogFormat.h"
#include "Journal.h"
#include "TempTree.h"
#include "TestPaths.h"

namespace testing_support {

// The names of a manager's registry, in order.
std::vector<std::wstring> RegistryNames(IAVPluginManager* manager);
// Whether lines holds line.
bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line);

// The parts that do not depend on where the manager comes from.
class PluginTreeTest : public ::testing::Test {
protected:
    // Copies the test plugin into the tree as relative and says how it behaves.
    std::wstring AddPlugin(const std::wstring& relative, const TcModuleConfig& config);
    std::wstring AddPlugin(const std::wstring& relative, int count, unsigned seed, DWORD flags = 0);

    std::vector<std::wstring> Lines() const { return host.Lines(); }

    // InitPlugins on manager, checking its result and that the current directory comes back.
    static void InitChecked(IAVPluginManager* manager, const WCHAR* root);

    // Declared first so the tree is removed only after the manager has
    // unloaded its modules.
    JournalScope journal;
    TempTree tree;
    hostlog::LogHost host;
};

// Source: CoreManager or BuiltManager. Each has Start(host) and Stop(),
// Reset() to drop the test's reference, Interface() and operator->.
template <class Source>
class ManagerFixture : public PluginTreeTest {
protected:
    void SetUp() override {
        manager.Start(host.AsHost());
        host.ClearLines();
    }
    void TearDown() override { manager.Stop(); }

    // InitPlugins, checking its result and that the current directory comes back.
    void Init(const WCHAR* root) { InitChecked(manager.Interface(), root); }
    void Init(const std::wstring& root) { Init(root.c_str()); }

    // Drops the test's reference: the manager is destroyed.
    void DestroyManager() { manager.Reset(); }

    // The names of the registry, in order.
    std::vector<std::wstring> Names() { return RegistryNames(manager.Interface()); }

    Source manager;
};

}  // namespace testing_support

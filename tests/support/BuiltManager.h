// A plugin manager made by the built AVPluginManager.dll, loaded from disk
// and created through its module functions as a host does.
#pragma once

#include <gtest/gtest.h>

#include "ManagerFixture.h"
#include "ModuleHost.h"

namespace testing_support {

// The fixture's source: the built module, loaded for the fixture's lifetime,
// and one manager from it.
class BuiltManager {
public:
    void Start(IUnknown* host);
    void Stop() { Reset(); }

    // Creates a manager afresh, dropping none (the caller has reset).
    IAVPluginManager* Create(IUnknown* host, HRESULT* hr = nullptr);
    void Reset();

    IAVPluginManager* operator->() const { return m_object; }
    IAVPluginManager* Interface() const { return m_object; }
    const LoadedModule& Module() const { return m_module; }

private:
    // Declared first so the manager is gone before the module unloads.
    LoadedModule m_module{BuiltModule(AVPM_MANAGER_DLL)};
    IAVPluginManager* m_object = nullptr;
};

using HostedManager = ManagerFixture<BuiltManager>;

}  // namespace testing_support

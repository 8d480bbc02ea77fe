// The module's entry for hosts: ZKDll and the four module functions.
//
// A host calls ZKDll with a ModuleFunctionTable whose cbSize is
// MODULE_FUNCTION_TABLE_SIZE (20 on x86, 40 on x64) and receives the version
// query, the component table, the unload test and instance creation.
// Creation first binds the host's log service (once per load), then looks the
// class up in the component table and hands out the requested interface
// through the component's non-delegating QueryInterface.
#pragma once

#include "AVPluginManager/AVComponentModule.h"

extern "C" HRESULT STDMETHODCALLTYPE ZKDll(ModuleFunctionTable* pTable);

namespace AVPluginManager {

HRESULT STDMETHODCALLTYPE ModuleGetVersion(DWORD* pVersion1, DWORD* pVersion2, DWORD* pVersion3);
HRESULT STDMETHODCALLTYPE ModuleGetComponentTable(const ComponentTemplate** ppTable, LONG* pEntryCount);
HRESULT STDMETHODCALLTYPE ModuleCanUnloadNow();
HRESULT STDMETHODCALLTYPE ModuleCreateInstance(const GUID* rclsid, const GUID* riid, IUnknown* outer,
                                               IUnknown* host, void** ppv);

// Creation from a given table, without the log binding; ModuleCreateInstance
// uses the module's own table.
HRESULT CreateComponent(const ComponentTemplate* table, LONG count, const GUID* rclsid, const GUID* riid,
                        IUnknown* outer, IUnknown* host, void** ppv);

}  // namespace AVPluginManager

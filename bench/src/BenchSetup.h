// What every benchmark section stands on: the folders of plugin modules, the manager module loaded as a host loads it, and a bench plugin
// module loaded by hand for the raw references.
#pragma once

#include <windows.h>

#include <string>

#include "AVPluginManager/AVPluginTypes.h"
#include "HostSide/ManagerModule.h"
#include "HostSide/UniqueHandle.h"

namespace bench {

// Folders of plugin modules under the temporary folder, removed with
// everything in them when the tree goes away.
class PluginTree {
public:
    // builtModule: the file name of the bench plugin module beside this program;
    // modulesFolder: the folder beside it of separately built modules
    // AVPlugin_Bench_<i>.dll, i < moduleCount.
    PluginTree(const std::wstring& builtModule, const std::wstring& modulesFolder, int moduleCount);
    ~PluginTree();

    PluginTree(const PluginTree&) = delete;
    PluginTree& operator=(const PluginTree&) = delete;

    bool Ok() const { return m_ok; }
    // A root holding one copy, AVPlugin_Bench.dll.
    std::wstring Single();
    // A root holding modules separately built modules AVPlugin_Bench_<i>.dll,
    // each with its own preferred image base, spread round-robin over the
    // root and up to nine subfolders.
    std::wstring Spread(int modules);
    // The same layout of copies of the one bench module, all of which want
    // the same image base.
    std::wstring SpreadCopies(int modules);

private:
    bool Copy(const std::wstring& source, const std::wstring& target);
    std::wstring Lay(const std::wstring& name, int modules, bool copies);

    std::wstring m_source;
    std::wstring m_modules;
    int m_moduleCount = 0;
    std::wstring m_root;
    bool m_ok = false;
};

// AVPluginManager.dll loaded from beside this program, as a host loads it.
using hostside::ManagerModule;

// A plugin module loaded by hand, with its two exports.
class PluginExports {
public:
    explicit PluginExports(const std::wstring& path);

    PluginExports(const PluginExports&) = delete;
    PluginExports& operator=(const PluginExports&) = delete;

    bool Ok() const { return m_getCount != nullptr && m_getInfo != nullptr; }
    // The record of plugin index, as the module describes it.
    bool Describe(LONG index, AVPluginInfo* info) const;

private:
    hostside::UniqueModule m_module;
    ZKAVPluginGetCountFn m_getCount = nullptr;
    ZKAVPluginGetInfoFn m_getInfo = nullptr;
};

// Sets how many plugins each bench plugin module reports from now on, and
// puts back one per module when it goes away.
class PluginsPerModule {
public:
    explicit PluginsPerModule(long count);
    ~PluginsPerModule();

    PluginsPerModule(const PluginsPerModule&) = delete;
    PluginsPerModule& operator=(const PluginsPerModule&) = delete;
};

}  // namespace bench

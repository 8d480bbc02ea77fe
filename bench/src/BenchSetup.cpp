#include "BenchSetup.h"

#include "HostSide/HostPaths.h"

namespace bench {

PluginTree::PluginTree(const std::wstring& builtModule, const std::wstring& modulesFolder, int moduleCount)
    : m_source(hostside::ProgramFolder() + builtModule),
      m_modules(hostside::ProgramFolder() + modulesFolder),
      m_moduleCount(moduleCount) {
    std::wstring temp = hostside::TempFolder();
    if (temp.empty()) return;
    m_root = hostside::MakeUniqueFolder(temp, L"avpm-bench-");
    m_ok = !m_root.empty() && GetFileAttributesW(m_source.c_str()) != INVALID_FILE_ATTRIBUTES;
}

PluginTree::~PluginTree() {
    if (!m_root.empty()) hostside::RemoveTree(m_root);
}

bool PluginTree::Copy(const std::wstring& source, const std::wstring& target) {
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) m_ok = false;
    return m_ok;
}

std::wstring PluginTree::Single() {
    std::wstring root = m_root + L"single\\";
    CreateDirectoryW(root.c_str(), nullptr);
    Copy(m_source, root + L"AVPlugin_Bench.dll");
    return root;
}

std::wstring PluginTree::Spread(int modules) {
    if (modules > m_moduleCount) {
        m_ok = false;
        return m_root;
    }
    return Lay(L"spread", modules, false);
}

std::wstring PluginTree::SpreadCopies(int modules) { return Lay(L"copies", modules, true); }

std::wstring PluginTree::Lay(const std::wstring& name, int modules, bool copies) {
    std::wstring root = m_root + name + std::to_wstring(modules) + L"\\";
    CreateDirectoryW(root.c_str(), nullptr);
    int places = modules < 10 ? modules : 10;
    for (int place = 1; place < places; ++place) {
        CreateDirectoryW((root + L"Set" + std::to_wstring(place)).c_str(), nullptr);
    }
    for (int i = 0; i < modules; ++i) {
        int place = i % places;
        std::wstring folder = place == 0 ? root : root + L"Set" + std::to_wstring(place) + L"\\";
        std::wstring file = L"AVPlugin_Bench_" + std::to_wstring(i) + L".dll";
        Copy(copies ? m_source : m_modules + file, folder + file);
    }
    return root;
}

PluginExports::PluginExports(const std::wstring& path) : m_module(LoadLibraryW(path.c_str())) {
    if (!m_module.Valid()) return;
    m_getCount = hostside::ExportAs<ZKAVPluginGetCountFn>(m_module.Get(), AVPLUGIN_GETCOUNT_EXPORT);
    m_getInfo = hostside::ExportAs<ZKAVPluginGetInfoFn>(m_module.Get(), AVPLUGIN_GETINFO_EXPORT);
}

bool PluginExports::Describe(LONG index, AVPluginInfo* info) const {
    LONG count = 0;
    // The count comes first because it bounds index, and because the bench plugin computes there
    // the file name hash that its identifiers carry.
    return Ok() && SUCCEEDED(m_getCount(&count)) && index < count && SUCCEEDED(m_getInfo(index, info));
}

static const WCHAR kCountVariable[] = L"AVPM_BENCH_PLUGINS";

PluginsPerModule::PluginsPerModule(long count) {
    SetEnvironmentVariableW(kCountVariable, std::to_wstring(count).c_str());
}

// Deletes the variable instead of restoring an earlier value, so these objects do not nest.
PluginsPerModule::~PluginsPerModule() { SetEnvironmentVariableW(kCountVariable, nullptr); }

}  // namespace bench

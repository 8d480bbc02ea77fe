#include "BenchSetup.h"

namespace bench {

std::wstring ProgramDirectory() {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length < MAX_PATH ? length : 0);
    return text.substr(0, text.find_last_of(L"\\/") + 1);
}

static void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((dir + L"*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(dir + name + L"\\");
            } else {
                DeleteFileW((dir + name).c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

PluginTree::PluginTree(const std::wstring& builtModule) : m_source(ProgramDirectory() + builtModule) {
    WCHAR temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) return;
    m_root = std::wstring(temp) + L"avpm-bench-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    RemoveTree(m_root);
    m_ok = CreateDirectoryW(m_root.c_str(), nullptr) != FALSE &&
           GetFileAttributesW(m_source.c_str()) != INVALID_FILE_ATTRIBUTES;
}

PluginTree::~PluginTree() {
    if (!m_root.empty()) RemoveTree(m_root);
}

bool PluginTree::Copy(const std::wstring& target) {
    if (!CopyFileW(m_source.c_str(), target.c_str(), FALSE)) m_ok = false;
    return m_ok;
}

std::wstring PluginTree::Single() {
    std::wstring root = m_root + L"single\\";
    CreateDirectoryW(root.c_str(), nullptr);
    Copy(root + L"AVPlugin_Bench.dll");
    return root;
}

std::wstring PluginTree::Spread(int modules) {
    std::wstring root = m_root + L"spread" + std::to_wstring(modules) + L"\\";
    CreateDirectoryW(root.c_str(), nullptr);
    int places = modules < 10 ? modules : 10;
    for (int place = 1; place < places; ++place) {
        CreateDirectoryW((root + L"Set" + std::to_wstring(place)).c_str(), nullptr);
    }
    for (int i = 0; i < modules; ++i) {
        int place = i % places;
        std::wstring folder = place == 0 ? root : root + L"Set" + std::to_wstring(place) + L"\\";
        Copy(folder + L"AVPlugin_Bench_" + std::to_wstring(i) + L".dll");
    }
    return root;
}

ManagerModule::ManagerModule(const std::wstring& path) {
    m_module = LoadLibraryW(path.c_str());
    if (m_module == nullptr) return;
    ZKDllFn zkdll = ExportAs<ZKDllFn>(m_module, ZKDLL_EXPORT);
    m_table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    if (zkdll == nullptr || FAILED(zkdll(&m_table))) m_table = ModuleFunctionTable{};
}

ManagerModule::~ManagerModule() {
    if (m_module != nullptr) FreeLibrary(m_module);
}

IAVPluginManager* ManagerModule::CreateManager(IUnknown* host) const {
    if (!Ok()) return nullptr;
    IAVPluginManager* manager = nullptr;
    HRESULT hr = m_table.pfnCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, host,
                                           reinterpret_cast<void**>(&manager));
    return SUCCEEDED(hr) ? manager : nullptr;
}

PluginExports::PluginExports(const std::wstring& path) {
    m_module = LoadLibraryW(path.c_str());
    if (m_module == nullptr) return;
    m_getCount = ExportAs<ZKAVPluginGetCountFn>(m_module, AVPLUGIN_GETCOUNT_EXPORT);
    m_getInfo = ExportAs<ZKAVPluginGetInfoFn>(m_module, AVPLUGIN_GETINFO_EXPORT);
}

PluginExports::~PluginExports() {
    if (m_module != nullptr) FreeLibrary(m_module);
}

bool PluginExports::Describe(LONG index, AVPluginInfo* info) const {
    LONG count = 0;
    return Ok() && SUCCEEDED(m_getCount(&count)) && index < count && SUCCEEDED(m_getInfo(index, info));
}

static const WCHAR kCountVariable[] = L"AVPM_BENCH_PLUGINS";

PluginsPerModule::PluginsPerModule(long count) {
    SetEnvironmentVariableW(kCountVariable, std::to_wstring(count).c_str());
}

PluginsPerModule::~PluginsPerModule() { SetEnvironmentVariableW(kCountVariable, nullptr); }

}  // namespace bench

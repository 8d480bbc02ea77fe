#include "RawCalls.h"

#include <cstdlib>
#include <cwchar>

#include "AVPluginManager/AVPluginTypes.h"
#include "BenchSetup.h"

namespace bench {

static void RawScan(const WCHAR* dir, std::vector<HMODULE>* loaded, int* plugins) {
    WCHAR pattern[MAX_PATH];
    std::wcscpy(pattern, dir);
    std::wcscat(pattern, L"AVPlugin_*.dll");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        WCHAR path[MAX_PATH];
        std::wcscpy(path, dir);
        std::wcscat(path, entry.cFileName);
        HMODULE module = LoadLibraryW(path);
        if (module == nullptr) continue;
        auto getCount = ExportAs<ZKAVPluginGetCountFn>(module, AVPLUGIN_GETCOUNT_EXPORT);
        auto getInfo = ExportAs<ZKAVPluginGetInfoFn>(module, AVPLUGIN_GETINFO_EXPORT);
        LONG count = 0;
        if (getCount == nullptr || getInfo == nullptr || FAILED(getCount(&count)) || count <= 0) {
            FreeLibrary(module);
            continue;
        }
        AVPluginInfo info;
        for (LONG index = 0; index < count; ++index) {
            if (SUCCEEDED(getInfo(index, &info))) ++*plugins;
        }
        loaded->push_back(module);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

int RawDiscover(const std::wstring& root, std::vector<HMODULE>* loaded) {
    int plugins = 0;
    RawScan(root.c_str(), loaded, &plugins);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((root + L"*.*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return plugins;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || std::wcscmp(entry.cFileName, L".") == 0 ||
            std::wcscmp(entry.cFileName, L"..") == 0) {
            continue;
        }
        WCHAR dir[MAX_PATH];
        std::wcscpy(dir, root.c_str());
        std::wcscat(dir, entry.cFileName);
        std::wcscat(dir, L"\\");
        RawScan(dir, loaded, &plugins);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return plugins;
}

void RawUnload(std::vector<HMODULE>* loaded) {
    for (HMODULE module : *loaded) FreeLibrary(module);
    loaded->clear();
}

void AllocateAndFree(std::size_t size) {
    void* block = std::malloc(size);
    // The block escapes into the asm, so the pair cannot be optimised away;
    // it stays local, so threads never free each other's blocks.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
}

}  // namespace bench

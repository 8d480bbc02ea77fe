#include "RawCalls.h"

#include <cstdlib>
#include <cwchar>
#include <utility>

#include <strsafe.h>

#include "AVPluginManager/AVPluginTypes.h"
#include "AVPluginManager/DiscoveryRule.h"
#include "HostSide/ManagerModule.h"

namespace bench {

namespace {

namespace rule = AVPluginManager::DiscoveryRule;

// first + second into a MAX_PATH buffer, as a careful program joins paths; a
// path that does not fit is passed over, as the manager passes it over.
bool Join(WCHAR (&out)[MAX_PATH], const WCHAR* first, const WCHAR* second) {
    return SUCCEEDED(StringCchCopyW(out, MAX_PATH, first)) && SUCCEEDED(StringCchCatW(out, MAX_PATH, second));
}

void RawScan(const WCHAR* dir, LoadedModules* loaded, int* plugins) {
    WCHAR pattern[MAX_PATH];
    if (!Join(pattern, dir, rule::kModulePattern)) return;
    WIN32_FIND_DATAW entry;
    hostside::UniqueFind find(FindFirstFileW(pattern, &entry));
    if (!find.Valid()) return;
    do {
        WCHAR path[MAX_PATH];
        if (!Join(path, dir, entry.cFileName)) continue;
        hostside::UniqueModule module(LoadLibraryW(path));
        if (!module.Valid()) continue;
        auto getCount = hostside::ExportAs<ZKAVPluginGetCountFn>(module.Get(), AVPLUGIN_GETCOUNT_EXPORT);
        auto getInfo = hostside::ExportAs<ZKAVPluginGetInfoFn>(module.Get(), AVPLUGIN_GETINFO_EXPORT);
        LONG count = 0;
        if (getCount == nullptr || getInfo == nullptr || FAILED(getCount(&count)) || count <= 0) continue;
        AVPluginInfo info;
        for (LONG index = 0; index < count; ++index) {
            if (SUCCEEDED(getInfo(index, &info))) ++*plugins;
        }
        loaded->push_back(std::move(module));
    } while (FindNextFileW(find.Get(), &entry));
}

// The folder's modules, then (above the deepest level) each subfolder's, as
// a careful program writes the walk out by hand.
void RawWalk(const WCHAR* dir, int level, LoadedModules* loaded, int* plugins) {
    RawScan(dir, loaded, plugins);
    if (level >= rule::kDeepestLevel) return;
    WCHAR pattern[MAX_PATH];
    if (!Join(pattern, dir, rule::kFolderPattern)) return;
    WIN32_FIND_DATAW entry;
    hostside::UniqueFind find(FindFirstFileW(pattern, &entry));
    if (!find.Valid()) return;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || std::wcscmp(entry.cFileName, L".") == 0 ||
            std::wcscmp(entry.cFileName, L"..") == 0) {
            continue;
        }
        WCHAR subdir[MAX_PATH];
        if (!Join(subdir, dir, entry.cFileName) || FAILED(StringCchCatW(subdir, MAX_PATH, L"\\"))) continue;
        RawWalk(subdir, level + 1, loaded, plugins);
    } while (FindNextFileW(find.Get(), &entry));
}

}  // namespace

int RawDiscover(const std::wstring& root, LoadedModules* loaded) {
    int plugins = 0;
    RawWalk(root.c_str(), 0, loaded, &plugins);
    return plugins;
}

void RawUnload(LoadedModules* loaded) {
    for (hostside::UniqueModule& module : *loaded) module.Reset();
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

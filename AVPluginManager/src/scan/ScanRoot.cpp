#include "scan/ScanRoot.h"

#include <cwchar>

#include "AVPluginManager/DiscoveryRule.h"
#include "BaseLib/WFullPath.h"
#include "BaseLib/WModulePath.h"
#include "ModuleLog.h"
#include "ThisModule.h"

namespace AVPluginManager {

static WCHAR g_moduleDirectory[MAX_PATH];

const WCHAR* GetModuleDirectory(HMODULE module) {
    WCHAR path[MAX_PATH];
    DWORD length = WBASELIB::GetModuleFilePath(module, path);
    if (length == 0 || !WBASELIB::FolderOf(path, g_moduleDirectory)) {
        return nullptr;
    }
    return g_moduleDirectory;
}

namespace {

// The root the caller asked for, absolute and ending in a backslash.
bool ResolveGivenRoot(const WCHAR* path, PathBuffer* root) {
    WCHAR absolute[MAX_PATH];
    if (WBASELIB::IsRelativePath(path)) {
        // Each scan changes the current directory, so a relative root would
        // resolve against the wrong folder after the first one.
        if (!WBASELIB::GetAbsolutePath(path, absolute)) {
            LogLine(LogLines::kRootNotAbsolute, path);
            return false;
        }
        path = absolute;
    }
    if (!root->Assign(path) || (root->LastUnit() != L'\\' && !root->Append(L"\\"))) {
        LogLine(LogLines::kRootTooLong, path);
        return false;
    }
    return true;
}

bool ResolveDefaultRoot(PathBuffer* root) {
    const WCHAR* moduleDirectory = GetModuleDirectory(GetThisModule());
    if (moduleDirectory == nullptr) {
        LogLine(LogLines::kModulePathUnreadable);
        return false;
    }
    if (!root->Assign(moduleDirectory) || !root->Append(DiscoveryRule::kDefaultFolder)) {
        LogLine(LogLines::kDefaultRootTooLong, moduleDirectory, DiscoveryRule::kDefaultFolder);
        return false;
    }
    return true;
}

}  // namespace

bool ResolveScanRoot(const WCHAR* path, PathBuffer* root) {
    return (path != nullptr && path[0] != L'\0') ? ResolveGivenRoot(path, root) : ResolveDefaultRoot(root);
}

}  // namespace AVPluginManager

// Which files a scan offers as plugin modules, where it looks, how deep and
// in which order: declared once, for the manager's walk (PluginFolderWalk.h),
// the inspector's survey of a plugin folder and the benchmark's reference
// loop. Internal: not installed. A change here changes what every host finds.
//
// The order of a walk: a folder's own modules first, in the directory
// search's order, then each of its subfolders in the directory search's
// order, each walked whole (its modules, then its subfolders) before the
// next, down to kDeepestLevel. The root is level 0.
#pragma once

namespace AVPluginManager {
namespace DiscoveryRule {

// The files of a folder that are offered: kModulePrefix, anything, kModuleExtension.
constexpr wchar_t kModulePattern[] = L"AVPlugin_*.dll";
constexpr wchar_t kModulePrefix[] = L"AVPlugin_";
constexpr wchar_t kModuleExtension[] = L".dll";
constexpr unsigned kModulePrefixLength = sizeof kModulePrefix / sizeof kModulePrefix[0] - 1;
constexpr unsigned kModuleExtensionLength = sizeof kModuleExtension / sizeof kModuleExtension[0] - 1;

// The entries a folder's subfolders are picked from.
constexpr wchar_t kFolderPattern[] = L"*.*";

// The root when a host names none: this folder beside the manager's module,
// with its separator, as the root's log line shows it.
constexpr wchar_t kDefaultFolder[] = L"AVPlugins\\";

// The deepest level walked: the root and its immediate subfolders.
constexpr int kDeepestLevel = 1;
// The same, in words for a person (the inspector's notes).
constexpr char kDepthInWords[] = "the root and its immediate subfolders";

}  // namespace DiscoveryRule
}  // namespace AVPluginManager

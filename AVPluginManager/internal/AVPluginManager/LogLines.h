// The text of every line the plugin manager writes to the host's log, in one
// place: the manager writes with these formats, and avplugin-inspect reads
// the lines back with the same ones to learn what happened to each module.
// Internal: not installed, not part of what hosts build against. The wording
// is promised to hosts that read their logs, so a change here is a change of
// that promise (the tests pin each line as literal text).
//
// Formats take %s (UTF-16 text) and %d (signed 32-bit) values only; names and
// paths always travel as values.
#pragma once

namespace AVPluginManager {
namespace LogLines {

// The manager's lifetime.
constexpr wchar_t kConstruction[] = L"Construction AVPluginManager Component.\n";
constexpr wchar_t kDestruction[] = L"Destruction AVPluginManager Component.\n";

// InitPlugins: the root, and why a scan did not happen or skipped a folder.
constexpr wchar_t kAlreadyInitialized[] = L"AVPluginManager is already initialized.\n";
constexpr wchar_t kPluginPath[] = L"InitPlugins,PluginPath = %s.\n";  // root
constexpr wchar_t kRootNotAbsolute[] = L"InitPlugins,PluginPath cannot be made absolute,PluginPath = %s.\n";  // path
constexpr wchar_t kRootTooLong[] = L"InitPlugins,PluginPath is too long,PluginPath = %s.\n";  // path
constexpr wchar_t kDefaultRootTooLong[] = L"InitPlugins,PluginPath is too long,PluginPath = %s%s.\n";  // dir, folder
constexpr wchar_t kModulePathUnreadable[] = L"InitPlugins,module path cannot be read.\n";
constexpr wchar_t kRootPatternTooLong[] = L"InitPlugins,search pattern is too long,PluginPath = %s.\n";  // root
constexpr wchar_t kSubDirTooLong[] = L"InitPlugins,SubDir path is too long,PluginPath = %s,Name = %s.\n";  // root, name

// ScanPluginDirectory (the name the lines keep for the scan of one folder):
// why a folder or a file in it was skipped.
constexpr wchar_t kDirPatternTooLong[] = L"ScanPluginDirectory,search pattern is too long,Dir = %s.\n";  // dir
constexpr wchar_t kDirNotSaved[] = L"ScanPluginDirectory,current directory cannot be saved,Dir = %s.\n";  // dir
constexpr wchar_t kCandidateTooLong[] = L"ScanPluginDirectory,PluginDll path is too long,Dir = %s,Name = %s.\n";

// TryLoadPluginDll: one module's story, from the first line to a refusal or
// the success line. Every line after the first names the same path.
constexpr wchar_t kTryLoad[] = L"TryLoadPluginDll,PluginDll = %s.\n";                    // path
constexpr wchar_t kModulePathTooLong[] = L"TryLoadPluginDll,PluginDll path is too long,PluginDll = %s.\n";
constexpr wchar_t kLoadFailed[] = L"Load Library %s failed,Error = %d.\n";              // path, error
constexpr wchar_t kExportMissing[] = L"TryLoadPluginDll,GetFunction failed,DllPath = %s.\n";  // path
constexpr wchar_t kCountFailed[] = L"GetAVPluginCount failed,DllPath = %s.\n";           // path
constexpr wchar_t kInfoFailed[] = L"GetAVPluginInfo %d failed,DllPath = %s.\n";          // index, path
constexpr wchar_t kNullFunction[] = L"GetAVPluginInfo %d refused,record has a null function,DllPath = %s.\n";
constexpr wchar_t kNameNotTerminated[] = L"GetAVPluginInfo %d refused,name is not terminated,DllPath = %s.\n";
// Written after the plugin was appended to the registry.
constexpr wchar_t kRegistered[] = L"GetAVPluginInfo %d success,name = %s,DllPath = %s.\n";  // index, name, path
constexpr wchar_t kModuleKept[] = L"TryLoadPluginDll Successed,DllPath = %s.\n";           // path

// The registry cache (only when a host turned it on through IAVPluginManager2;
// a manager in the default mode writes none of these). One line per module
// that was not loaded as above, saying where its plugins came from.
constexpr wchar_t kDeferred[] = L"TryLoadPluginDll,from the cache,deferred to first use,Plugins = %d,DllPath = %s.\n";
constexpr wchar_t kRememberedRefused[] = L"TryLoadPluginDll,remembered as refused,Detail = %d,DllPath = %s.\n";
constexpr wchar_t kRememberedCrashed[] = L"TryLoadPluginDll,remembered as crashed,DllPath = %s.\n";
// CreatePlugin loading a deferred module: loaded, not loadable, or changed.
constexpr wchar_t kLoadedOnUse[] = L"CreatePlugin,loaded on first use,DllPath = %s.\n";                // path
constexpr wchar_t kLoadOnUseFailed[] = L"CreatePlugin,Load Library failed,Error = %d,DllPath = %s.\n";  // error, path
constexpr wchar_t kChangedSinceCached[] = L"CreatePlugin,module changed since it was cached,DllPath = %s.\n";
// The isolated probe (only when a host set AVSCAN_ISOLATE): one line per
// module the probe described, with its verdict (described, refused, crashed,
// hung), the result code and the sentence for a person; one for each probe
// started again after a crash, a timeout or an answer that was not valid;
// one for a module registered from the probe's answer without loading it,
// and one for a module remembered as hung.
constexpr wchar_t kProbed[] = L"TryLoadPluginDll,isolated probe,Verdict = %s,Detail = %d,Reason = %s,DllPath = %s.\n";
constexpr wchar_t kProbeStartedAgain[] = L"TryLoadPluginDll,isolated probe started again,DllPath = %s.\n";
constexpr wchar_t kSkipped[] = L"TryLoadPluginDll,skipped,DllPath = %s.\n";
// A module the host skipped and asked to remember so (AVSCANCB_SKIP_REMEMBER), found in the cache.
constexpr wchar_t kRememberedSkipped[] = L"TryLoadPluginDll,remembered as skipped by the host,DllPath = %s.\n";
constexpr wchar_t kProbeDeferred[] = L"TryLoadPluginDll,from the isolated probe,deferred to first use,Plugins = %d,DllPath = %s.\n";
constexpr wchar_t kRememberedHung[] = L"TryLoadPluginDll,remembered as hung,DllPath = %s.\n";
// A suspect (a module a host died while loading, once): described in the
// isolated probe first, which the manager starts for it even without
// AVSCAN_ISOLATE when avplugin-scan.exe is beside it; or, without a probe,
// loaded once more under a crash mark.
constexpr wchar_t kSuspectProbed[] = L"TryLoadPluginDll,suspect of an earlier crash,probed in isolation,DllPath = %s.\n";
constexpr wchar_t kSuspectLoadedAgain[] = L"TryLoadPluginDll,suspect of an earlier crash,loaded once more,DllPath = %s.\n";
// One line for each problem with the cache file; reasons and system messages as values.
constexpr wchar_t kCacheInvalid[] = L"RegistryCache,file ignored,CacheFile = %s,Reason = %s.\n";
constexpr wchar_t kCacheUnreadable[] = L"RegistryCache,file cannot be read,CacheFile = %s,Error = %s.\n";
constexpr wchar_t kCacheNotWritten[] = L"RegistryCache,file cannot be written,CacheFile = %s,Error = %s.\n";

}  // namespace LogLines
}  // namespace AVPluginManager

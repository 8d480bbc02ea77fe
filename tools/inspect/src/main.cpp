// avplugin-inspect: loads AVPluginManager.dll as a host does, lets it scan a
// plugin root (or one module file, in a folder of its own), and reports
// every plugin it registered, where each came from, why any module was
// refused, and the files it never offered that a user may have meant. With
// --check it also creates and releases instances of each plugin; it never
// calls a plugin's methods, whose meaning only the plugin's own host knows.
// With --isolate the work that runs plugin code happens in child processes
// (see Isolation.h); without it, in this process (InProcessRun.h). The
// options and exit statuses are in Options.h.
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <string>
#include <vector>

#include "CacheView.h"
#include "ChildPool.h"
#include "Explain.h"
#include "FolderSurvey.h"
#include "HostLog/LogFormat.h"
#include "HostSide/HostPaths.h"
#include "InProcessRun.h"
#include "Inspection.h"
#include "Isolation.h"
#include "ModuleFolder.h"
#include "ModuleProbe.h"
#include "Options.h"
#include "Output.h"
#include "Version.h"

namespace {

using namespace inspect;

std::wstring FullPath(const std::wstring& path) {
    WCHAR full[MAX_PATH * 4];
    DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    return length != 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : path;
}

// The plugins a --plugin that matched nothing could have named.
std::string KnownPlugins(const Inspection& inspection) {
    std::string names;
    for (const PluginRecord& plugin : inspection.plugins) {
        names += (names.empty() ? "" : ", ") + hostlog::ToUtf8(DescName(plugin.desc)) + " " +
                 GuidText(plugin.desc.guid);
    }
    return names.empty() ? "no plugin was found at all" : "the plugins found are " + names;
}

int ExitStatus(const Inspection& inspection) {
    if (inspection.CrashedOrHung()) return kExitCrashedOrHung;
    return inspection.Passed() ? kExitPassed : kExitFailed;
}

int Run(const std::vector<std::string>& args, Options& parsed) {
    std::string usageError = ParseArguments(args, &parsed);
    const Options& options = parsed;
    // The JSON document is a file's content: plain line feeds, whatever the console does with text.
    if (options.json) _setmode(_fileno(stdout), _O_BINARY);
    if (!usageError.empty()) return Unusable(options, usageError, "run avplugin-inspect --help for the options.");
    if (options.help) {
        Print(kUsage);
        return kExitPassed;
    }
    ManagerTarget target;
    target.dll = FullPath(options.dll.empty() ? hostside::ProgramFolder() + L"AVPluginManager.dll" : options.dll);
    if (options.version) {
        std::string error;
        std::string text = VersionText(target.dll, &error);
        if (!error.empty()) {
            Print(text);
            return Unusable(options, error, ManagerAdvice(target.dll));
        }
        Print(text);
        return kExitPassed;
    }
    if (!options.probeChild.empty()) return RunProbeChild(options.probeChild, options.unloadCycles, options.probeSlots);
    if (!options.cacheFile.empty()) {
        parsed.cacheFile = FullPath(parsed.cacheFile);
        return RunCacheView(options, target.dll, options.root.empty() ? std::wstring() : FullPath(options.root));
    }

    ModuleFolder moduleFolder;
    bool moduleFile = false;
    if (!options.root.empty()) {
        target.root = FullPath(options.root);
        if (GetFileAttributesW(target.root.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return Unusable(options, "the plugin folder " + hostlog::ToUtf8(target.root) + " does not exist",
                            "pass the folder that holds the AVPlugin_*.dll modules, or one module file.");
        }
        if (!hostside::IsDirectory(target.root) && !options.isListChild && options.checkChild.empty()) {
            if (!moduleFolder.Make(target.root)) {
                return Unusable(options, "cannot make a folder of its own for the module " + hostlog::ToUtf8(target.root),
                                "check that the temporary folder can be written.");
            }
            target.root = moduleFolder.Root();
            moduleFile = true;
        }
    }
    if (!options.isolatedCache.empty()) {
        target.cacheFile = options.isolatedCache;
        target.probeTimeoutMs = ProbeTimeoutMs(options.timeoutSeconds);
    }
    if (options.isListChild) return RunListChild(target);
    if (!options.checkChild.empty()) return RunCheckChild(target, options.checkChild);

    Inspection inspection;
    if (options.isolate) {
        std::string error;
        std::string note;
        target.probes = static_cast<DWORD>(options.jobs);
        target.childJobs = options.jobs > 0 ? static_cast<unsigned>(options.jobs) : DefaultChildJobs();
        bool listed = ListIsolated(&target, options.timeoutSeconds, &inspection, &error, &note);
        // Whatever becomes of the run, the inspection's cache goes with it.
        struct CacheFolder {
            const ManagerTarget& target;
            ~CacheFolder() { EndIsolated(target); }
        } cacheFolder{target};
        if (!note.empty()) PrintError("note: " + note);
        if (!listed) return Unusable(options, error, ManagerAdvice(target.dll));
        if (!options.plugin.empty()) inspection.focus = FindPlugin(inspection, options.plugin);
        if (options.plugin.empty() || inspection.focus >= 0) {
            ProbeIsolated(target, options.timeoutSeconds, options.check ? options.unloadCycles : 0,
                          options.allowUnloadLeak, &inspection);
            if (options.check) {
                CheckIsolated(target, options.timeoutSeconds, &inspection);
                ProbeSlotsIsolated(target, options.timeoutSeconds, &inspection);
            }
        }
        if (options.log && !options.json) {
            for (const std::wstring& line : inspection.log) Print("log | " + hostlog::ToUtf8(line));
        }
    } else if (!InspectInProcess(target, options, moduleFile ? &moduleFolder : nullptr, &inspection)) {
        return kExitUnusable;
    }
    if (!options.plugin.empty() && inspection.focus < 0) {
        return Unusable(options, "no plugin has the identifier or name \"" + options.plugin + "\"; " + KnownPlugins(inspection),
                        "pass one of them to --plugin.");
    }
    if (moduleFile) {
        moduleFolder.Restore(&inspection);
    } else if (!inspection.load.root.empty() && inspection.focus < 0) {
        // A report about one plugin leaves the folder's other files alone.
        inspection.notes = NearMisses(inspection.load.root);
    }
    Finish(options, inspection);
    return ExitStatus(inspection);
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; argv != nullptr && i < count; ++i) args.push_back(hostlog::ToUtf8(argv[i]));
    LocalFree(argv);
    SetConsoleOutputCP(CP_UTF8);
    Options options;
    try {
        return Run(args, options);
    } catch (const std::exception& error) {
        return Unusable(options, std::string("unexpected failure: ") + error.what(), "please report this with the command line.");
    }
}

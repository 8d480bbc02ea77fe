// avplugin-inspect: loads AVPluginManager.dll as a host does, lets it scan a
// plugin root (or one module file, in a folder of its own), and reports
// every plugin it registered, where each came from, why any module was
// refused, and the files it never offered that a user may have meant. With
// --check it also creates and releases instances of each plugin; it never
// calls a plugin's methods, whose meaning only the plugin's own host knows.
// With --isolate the work that runs plugin code happens in child processes
// (see Isolation.h); without it a watchdog ends a run whose plugin hangs.
//
// Exit status: 0 passed; 1 a module was refused or a check failed; 2 bad
// usage or a manager that cannot be loaded; 3 a plugin crashed or hung.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "AVPluginManager/LogLines.h"
#include "CrashGuard.h"
#include "FolderSurvey.h"
#include "HostLog/LogFormat.h"
#include "HostSide/HostPaths.h"
#include "Inspection.h"
#include "Isolation.h"
#include "Junit.h"
#include "LogMatch.h"
#include "ManagerSession.h"
#include "ModuleProbe.h"
#include "Report.h"
#include "Version.h"

namespace {

const int kExitPassed = 0;
const int kExitFailed = 1;
const int kExitUnusable = 2;
const int kExitCrashedOrHung = 3;

const int kDefaultTimeoutSeconds = 20;
const int kDefaultUnloadCycles = 50;

const char kUsage[] =
    "Usage: avplugin-inspect [options] [ROOT]\n"
    "\n"
    "Lists the AV plugins that AVPluginManager.dll finds in ROOT and in each of\n"
    "its immediate subfolders (default: the AVPlugins folder beside the DLL),\n"
    "the module each came from, why any module was refused, and files that look\n"
    "like plugin modules but are never offered (notes). ROOT may also be one\n"
    "module file: it is then scanned in a folder of its own and shown in detail.\n"
    "\n"
    "Options:\n"
    "  --check          create and release instances of every plugin and check its\n"
    "                   type, flags and instance rule (plugin methods are never called);\n"
    "                   with --isolate also load and free each module N times and\n"
    "                   report TLS slots, handles or memory it leaves behind\n"
    "  --plugin ID|NAME limit the report to one plugin (identifier or name) and show\n"
    "                   every field of it\n"
    "  --isolate        run the plugins' code in child processes, so that a plugin\n"
    "                   that crashes or hangs is reported and the inspection goes on,\n"
    "                   and the exports are called through a stack check\n"
    "  --timeout SECS   how long one step of plugin code may take (default 20); with\n"
    "                   --isolate per child process, without it the run is ended\n"
    "  --unload-cycles N  with --check --isolate: loads per module (default 50)\n"
    "  --json           print one JSON document instead of text\n"
    "  --junit FILE     also write the findings as a JUnit XML report to FILE\n"
    "  --log            show every line the manager writes\n"
    "  --dll PATH       the AVPluginManager.dll to load (default: beside this program)\n"
    "  --version        show the inspector's and the plugin manager's versions\n"
    "  --help           show this help\n"
    "\n"
    "Exit status:\n"
    "  0  passed: every module loaded and, with --check, every check passed\n"
    "  1  a module was refused (wholly or some of its plugins) or a check failed\n"
    "  2  bad usage, or the plugin manager cannot be loaded\n"
    "  3  a plugin crashed or hung\n";

struct Options {
    std::wstring dll;
    std::wstring root;
    bool check = false;
    bool isolate = false;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    int unloadCycles = kDefaultUnloadCycles;
    bool json = false;
    bool log = false;
    bool help = false;
    bool version = false;
    std::string plugin;
    std::wstring junit;
    bool isListChild = false;  // the hidden listing child
    std::string checkChild;    // the positions for the hidden checking child
    std::wstring probeChild;   // the module for the hidden probe child
};

Options g_options;

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& text) {
    std::string line = "avplugin-inspect: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void WriteJunit(const std::string& xml) {
    if (g_options.junit.empty()) return;
    FILE* file = _wfopen(g_options.junit.c_str(), L"wb");
    if (file == nullptr) {
        PrintError("warning: cannot write the JUnit report " + hostlog::ToUtf8(g_options.junit));
        return;
    }
    std::fwrite(xml.data(), 1, xml.size(), file);
    std::fclose(file);
}

int Unusable(const std::string& message, const std::string& advice) {
    PrintError("error: " + message + "; " + advice);
    if (g_options.json) Print(inspect::JsonError(message));
    WriteJunit(inspect::JunitError(message));
    return kExitUnusable;
}

std::wstring FullPath(const std::wstring& path) {
    WCHAR full[MAX_PATH * 4];
    DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    return length != 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : path;
}

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool IsDirectory(const std::wstring& path) {
    DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- Arguments, with the inspector's own words for what is wrong. ----

// A whole number from min to max, or false.
bool ReadNumber(const std::string& text, int min, int max, int* value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    int number = std::stoi(text);
    if (number < min || number > max) return false;
    *value = number;
    return true;
}

// The option a CLI11 message is about: its first word, up to a colon.
std::string OptionIn(const std::string& message) {
    size_t colon = message.find(':');
    std::string first = message.substr(0, colon);
    return first.compare(0, 2, "--") == 0 ? first : std::string();
}

// Returns an empty string when the arguments make sense, else what is wrong.
std::string ParseArguments(const std::vector<std::string>& args, Options* options) {
    CLI::App app("avplugin-inspect");
    app.set_help_flag();
    // On Windows CLI11 would take "/name" for an option; here it is a folder
    // (Wine passes Unix paths that way).
    app.allow_windows_style_options(false);
    // Unknown options and extra arguments come back to be named here.
    app.allow_extras();
    std::string dll;
    std::string root;
    std::string timeout;
    std::string cycles;
    std::string junit;
    std::string probe;
    app.add_flag("--help,-h", options->help);
    app.add_flag("--version", options->version);
    app.add_flag("--check", options->check);
    app.add_flag("--isolate", options->isolate);
    app.add_option("--timeout", timeout);
    app.add_option("--unload-cycles", cycles);
    app.add_option("--plugin", options->plugin);
    app.add_flag("--json", options->json);
    app.add_option("--junit", junit);
    app.add_flag("--log", options->log);
    app.add_option("--dll", dll);
    app.add_option("ROOT", root);
    // The inspector's own children; not for people, so not in the help.
    app.add_flag(inspect::kListChildOption, options->isListChild)->group("");
    app.add_option(inspect::kCheckChildOption, options->checkChild)->group("");
    app.add_option(inspect::kProbeChildOption, probe)->group("");
    std::vector<const char*> argv = {"avplugin-inspect"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ArgumentMismatch& error) {
        std::string option = OptionIn(error.what());
        return (option.empty() ? std::string("an option") : option) + " needs a value after it";
    } catch (const CLI::ParseError& error) {
        return std::string("the arguments cannot be read (") + error.what() + ")";
    }
    for (const std::string& extra : app.remaining()) {
        if (extra.compare(0, 1, "-") == 0) return "there is no option " + extra;
        return "only one ROOT can be given, and " + extra + " is a second one";
    }
    if (app.count("--timeout") > 0 && !ReadNumber(timeout, 1, 86400, &options->timeoutSeconds)) {
        return "--timeout takes a whole number of seconds from 1 to 86400, not \"" + timeout + "\"";
    }
    if (app.count("--unload-cycles") > 0 && !ReadNumber(cycles, 1, 100000, &options->unloadCycles)) {
        return "--unload-cycles takes a whole number from 1 to 100000, not \"" + cycles + "\"";
    }
    if (app.count("--unload-cycles") > 0 && !(options->check && options->isolate) && probe.empty()) {
        return "--unload-cycles applies only with --check --isolate";
    }
    // The probe measures unloads only when asked to.
    if (!probe.empty() && app.count("--unload-cycles") == 0) options->unloadCycles = 0;
    if (app.count("--plugin") > 0 && options->plugin.empty()) return "--plugin needs an identifier or a name";
    if (app.count("--junit") > 0 && junit.empty()) return "--junit needs a file name";
    options->dll = hostlog::FromUtf8(dll);
    options->root = hostlog::FromUtf8(root);
    options->junit = hostlog::FromUtf8(junit);
    options->probeChild = hostlog::FromUtf8(probe);
    return {};
}

// ---- ROOT as one module file: scanned in a folder of its own. ----

// A temporary plugin root holding a copy of the module under the name the
// manager takes; the module's own folder is put on PATH, inherited by the
// children, so that the DLLs it needs beside it are still found.
class ModuleFolder {
public:
    bool Make(const std::wstring& file) {
        std::wstring temp = hostside::TempFolder();
        if (temp.empty()) return false;
        m_root = temp + L"avplugin-inspect-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount()) + L"\\";
        if (!CreateDirectoryW(m_root.c_str(), nullptr)) return false;
        std::wstring name = file.substr(file.find_last_of(L"\\/") + 1);
        m_copy = m_root + inspect::OfferedName(name);
        if (!CopyFileW(file.c_str(), m_copy.c_str(), TRUE)) return false;
        std::wstring folder = file.substr(0, file.find_last_of(L"\\/") + 1);
        WCHAR path[32767];
        DWORD length = GetEnvironmentVariableW(L"PATH", path, 32767);
        std::wstring value = folder + (length > 0 && length < 32767 ? L";" + std::wstring(path, length) : L"");
        SetEnvironmentVariableW(L"PATH", value.c_str());
        m_file = file;
        return true;
    }
    ~ModuleFolder() {
        if (!m_copy.empty()) DeleteFileW(m_copy.c_str());
        if (!m_root.empty()) RemoveDirectoryW(m_root.c_str());
    }
    const std::wstring& Root() const { return m_root; }

    // The report names the user's file and its folder, not the copy.
    void Restore(inspect::Inspection* inspection) const {
        for (inspect::ModuleReport& module : inspection->load.modules) {
            if (CompareStringOrdinal(module.path.c_str(), -1, m_copy.c_str(), -1, TRUE) == CSTR_EQUAL) module.path = m_file;
        }
        inspection->load.root = m_file.substr(0, m_file.find_last_of(L"\\/") + 1);
        inspection->moduleFile = m_file;
        inspection->notes = inspect::NameNotes(m_file);
    }

private:
    std::wstring m_root;
    std::wstring m_copy;
    std::wstring m_file;
};

// ---- The run in the inspector's own process, and how it ends early. ----

struct InProcessRun {
    inspect::ManagerSession* session = nullptr;
    inspect::Inspection* inspection = nullptr;
    const ModuleFolder* moduleFolder = nullptr;
    std::vector<AVPluginDesc> registered;  // as each registration line is written
    enum class Phase { Scanning, Checking, Closing } phase = Phase::Scanning;
    LONG checking = -1;
};

InProcessRun g_run;

void Finish(inspect::Inspection& inspection);

// Reports what was found so far with the plugin that crashed or hung named,
// and gives the exit status; the process ends right after.
UINT EndInProcess(bool hung, const std::string& what) {
    inspect::Inspection& inspection = *g_run.inspection;
    inspect::CheckResult::Outcome outcome = hung ? inspect::CheckResult::Outcome::Hung : inspect::CheckResult::Outcome::Crashed;
    std::string activity = inspect::Activity();
    if (g_run.session != nullptr) inspection.log = g_run.session->Log().Lines();
    if (g_run.phase == InProcessRun::Phase::Scanning && g_run.session != nullptr) {
        inspection.load = inspect::ReadLoadReport(inspection.log);
        inspect::AddRegistry(g_run.registered, &inspection);
        inspection.scanFinished = false;
        if (!inspection.load.modules.empty() && inspection.load.modules.back().Unfinished()) {
            inspect::ProblemKind kind = hung ? inspect::ProblemKind::Hung : inspect::ProblemKind::Crashed;
            inspection.load.modules.back().problems.push_back(inspect::Problem(kind, -1, 0, what));
        } else {
            inspection.warnings.push_back(std::string("the inspection ") + (hung ? "hung" : "crashed") + " while " +
                                          activity + ": " + what);
        }
        if (!inspection.load.root.empty()) inspection.untried = inspect::Untried(inspection.load.root, inspection.load.modules);
    } else if (g_run.phase == InProcessRun::Phase::Checking && g_run.checking >= 0) {
        inspect::CheckResult result;
        result.position = g_run.checking;
        result.outcome = outcome;
        result.summary = std::string(hung ? "hung" : "crashed") + " while its instances were created and released: " + what;
        inspection.checks.push_back(result);
        for (const inspect::PluginRecord& plugin : inspection.plugins) {
            if (plugin.position <= g_run.checking || !inspection.CheckInFocus(plugin.position)) continue;
            inspect::CheckResult skipped;
            skipped.position = plugin.position;
            skipped.summary = "not checked: the run was ended when plugin #" + std::to_string(g_run.checking) +
                              (hung ? " hung" : " crashed");
            inspection.checks.push_back(skipped);
        }
    } else {
        inspection.warnings.push_back(std::string("the inspection ") + (hung ? "hung" : "crashed") + " while " +
                                      activity + ": " + what);
    }
    std::string message = std::string("a plugin ") + (hung ? "hung" : "crashed") + " the inspection: " + what +
                          ", while " + activity;
    inspection.ended = message;
    if (g_run.moduleFolder != nullptr) g_run.moduleFolder->Restore(&inspection);
    Finish(inspection);
    PrintError("error: " + message + (hung ? "; in-process code cannot be abandoned safely, so the run was ended" : "") +
               "; run again with --isolate to check every module in a process of its own.");
    return kExitCrashedOrHung;
}

UINT ReportCrash(const std::string& description) { return EndInProcess(false, description); }

UINT ReportHang(const std::string&) {
    return EndInProcess(true, "no answer within " + std::to_string(g_options.timeoutSeconds) + " s (--timeout)");
}

void SetPhase(InProcessRun::Phase phase, LONG checking, const std::string& activity) {
    {
        inspect::ProgressLock hold;
        g_run.phase = phase;
        g_run.checking = checking;
    }
    inspect::SetActivity(activity);
}

// The null slot of each refused record, asked of the module the manager keeps loaded.
void NameNullSlots(inspect::Inspection* inspection) {
    for (inspect::ModuleReport& module : inspection->load.modules) {
        for (inspect::Problem& problem : module.problems) {
            if (problem.kind != inspect::ProblemKind::NullFunction) continue;
            std::string slots;
            for (const std::string& slot : inspect::NullSlotsInProcess(module.path, problem.index)) {
                slots += (slots.empty() ? "" : ", ") + slot;
            }
            problem.detail = slots;
        }
    }
}

bool InspectInProcess(const inspect::ManagerTarget& target, inspect::Inspection* inspection) {
    g_run.inspection = inspection;
    inspect::InstallCrashGuard(ReportCrash);
    inspect::StartWatchdog(static_cast<DWORD>(g_options.timeoutSeconds) * 1000u, ReportHang);
    bool liveLog = g_options.log && !g_options.json;
    inspect::ManagerSession session([liveLog](const std::wstring& line) {
        if (liveLog) Print("log | " + hostlog::ToUtf8(line));
        // Each plugin is kept as soon as it is registered, so a report made
        // after a hang later in the scan still lists it.
        inspect::LogValues values;
        // Each module the manager tries restarts the watchdog's clock, so the
        // time limit is per module, not for the whole folder.
        if (inspect::MatchLine(AVPluginManager::LogLines::kTryLoad, line, &values)) {
            inspect::SetActivity("the manager loaded " + hostlog::ToUtf8(values[0]));
            return;
        }
        IAVPluginManager* manager = g_run.session != nullptr ? g_run.session->Manager() : nullptr;
        if (manager == nullptr || !inspect::MatchLine(AVPluginManager::LogLines::kRegistered, line, &values)) return;
        inspect::ProgressLock hold;
        for (LONG count = manager->GetPluginCount(); static_cast<LONG>(g_run.registered.size()) < count;) {
            AVPluginDesc desc = {};
            if (FAILED(manager->GetPluginInfo(static_cast<LONG>(g_run.registered.size()), &desc))) break;
            g_run.registered.push_back(desc);
        }
    });
    SetPhase(InProcessRun::Phase::Scanning, -1, "the manager loaded the plugin modules");
    if (!session.Open(target.dll)) {
        inspect::StopWatchdog();
        Unusable(session.Error(), "pass the plugin manager's path with --dll PATH.");
        return false;
    }
    g_run.session = &session;
    inspection->dllPath = target.dll;
    inspect::Scan(session, target.root, inspection);
    NameNullSlots(inspection);
    if (!g_options.plugin.empty()) inspection->focus = inspect::FindPlugin(*inspection, g_options.plugin);
    if (g_options.check && (g_options.plugin.empty() || inspection->focus >= 0)) {
        inspection->checked = true;
        for (const inspect::PluginRecord& plugin : inspection->plugins) {
            if (!inspection->CheckInFocus(plugin.position)) continue;
            SetPhase(InProcessRun::Phase::Checking, plugin.position,
                     "checking plugin #" + std::to_string(plugin.position) + " (" +
                         hostlog::ToUtf8(inspect::DescName(plugin.desc)) + ")");
            inspect::CheckResult result = inspect::CheckPlugin(session.Manager(), plugin);
            inspect::ProgressLock hold;
            inspection->checks.push_back(result);
        }
    }
    SetPhase(InProcessRun::Phase::Closing, -1, "the manager was released and unloaded the plugin modules");
    session.Close();
    inspection->log = session.Log().Lines();
    inspect::StopWatchdog();
    g_run.session = nullptr;
    return true;
}

// The plugins a --plugin that matched nothing could have named.
std::string KnownPlugins(const inspect::Inspection& inspection) {
    std::string names;
    for (const inspect::PluginRecord& plugin : inspection.plugins) {
        names += (names.empty() ? "" : ", ") + hostlog::ToUtf8(inspect::DescName(plugin.desc)) + " " +
                 inspect::GuidText(plugin.desc.guid);
    }
    return names.empty() ? "no plugin was found at all" : "the plugins found are " + names;
}

void Finish(inspect::Inspection& inspection) {
    Print(g_options.json ? inspect::JsonReport(inspection, g_options.log) : inspect::TextReport(inspection));
    WriteJunit(inspect::JunitReport(inspection));
}

int ExitStatus(const inspect::Inspection& inspection) {
    if (inspection.CrashedOrHung()) return kExitCrashedOrHung;
    return inspection.Passed() ? kExitPassed : kExitFailed;
}

int Run(const std::vector<std::string>& args) {
    std::string usageError = ParseArguments(args, &g_options);
    const Options& options = g_options;
    if (!usageError.empty()) return Unusable(usageError, "run avplugin-inspect --help for the options.");
    if (options.help) {
        Print(kUsage);
        return kExitPassed;
    }
    inspect::ManagerTarget target;
    target.dll = FullPath(options.dll.empty() ? hostside::ProgramFolder() + L"AVPluginManager.dll" : options.dll);
    if (options.version) {
        std::string error;
        std::string text = inspect::VersionText(target.dll, &error);
        if (!error.empty()) {
            Print(text);
            return Unusable(error, "pass the plugin manager's path with --dll PATH.");
        }
        Print(text);
        return kExitPassed;
    }
    if (!options.probeChild.empty()) return inspect::RunProbeChild(options.probeChild, options.unloadCycles);

    ModuleFolder moduleFolder;
    bool moduleFile = false;
    if (!options.root.empty()) {
        target.root = FullPath(options.root);
        if (Attributes(target.root) == INVALID_FILE_ATTRIBUTES) {
            return Unusable("the plugin folder " + hostlog::ToUtf8(target.root) + " does not exist",
                            "pass the folder that holds the AVPlugin_*.dll modules, or one module file.");
        }
        if (!IsDirectory(target.root) && !options.isListChild && options.checkChild.empty()) {
            if (!moduleFolder.Make(target.root)) {
                return Unusable("cannot make a folder of its own for the module " + hostlog::ToUtf8(target.root),
                                "check that the temporary folder can be written.");
            }
            target.root = moduleFolder.Root();
            moduleFile = true;
            g_run.moduleFolder = &moduleFolder;
        }
    }
    if (options.isListChild) return inspect::RunListChild(target);
    if (!options.checkChild.empty()) return inspect::RunCheckChild(target, options.checkChild);

    inspect::Inspection inspection;
    if (options.isolate) {
        std::string error;
        if (!inspect::ListIsolated(target, options.timeoutSeconds, &inspection, &error)) {
            return Unusable(error, "pass the plugin manager's path with --dll PATH.");
        }
        if (!options.plugin.empty()) inspection.focus = inspect::FindPlugin(inspection, options.plugin);
        if (options.plugin.empty() || inspection.focus >= 0) {
            inspect::ProbeIsolated(target, options.timeoutSeconds, options.check ? options.unloadCycles : 0, &inspection);
            if (options.check) inspect::CheckIsolated(target, options.timeoutSeconds, &inspection);
        }
        if (options.log && !options.json) {
            for (const std::wstring& line : inspection.log) Print("log | " + hostlog::ToUtf8(line));
        }
    } else if (!InspectInProcess(target, &inspection)) {
        return kExitUnusable;
    }
    if (!options.plugin.empty() && inspection.focus < 0) {
        return Unusable("no plugin has the identifier or name \"" + options.plugin + "\"; " + KnownPlugins(inspection),
                        "pass one of them to --plugin.");
    }
    if (moduleFile) {
        moduleFolder.Restore(&inspection);
    } else if (!inspection.load.root.empty() && inspection.focus < 0) {
        // A report about one plugin leaves the folder's other files alone.
        inspection.notes = inspect::NearMisses(inspection.load.root);
    }
    Finish(inspection);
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
    try {
        return Run(args);
    } catch (const std::exception& error) {
        return Unusable(std::string("unexpected failure: ") + error.what(), "please report this with the command line.");
    }
}

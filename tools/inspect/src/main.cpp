// avplugin-inspect: loads AVPluginManager.dll as a host does, lets it scan a
// plugin root, and reports every plugin it registered, where each came from,
// and why any module was refused. With --check it also creates and releases
// instances of each plugin; it never calls a plugin's methods, whose meaning
// only the plugin's own host knows. With --isolate the work that runs plugin
// code happens in child processes (see Isolation.h).
//
// Exit status: 0 everything found and checked, 1 a module was refused or a
// check failed, 2 bad usage or a manager that cannot be loaded.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "CrashGuard.h"
#include "HostLog/LogFormat.h"
#include "Inspection.h"
#include "Isolation.h"
#include "ManagerSession.h"
#include "Report.h"

namespace {

const int kExitPassed = 0;
const int kExitFailed = 1;
const int kExitUnusable = 2;

const int kDefaultTimeoutSeconds = 20;

const char kUsage[] =
    "Usage: avplugin-inspect [options] [ROOT]\n"
    "\n"
    "Lists the AV plugins that AVPluginManager.dll finds in ROOT and in each of\n"
    "its immediate subfolders (default: the AVPlugins folder beside the DLL),\n"
    "the module each came from, and why any module was refused.\n"
    "\n"
    "Options:\n"
    "  --check          create and release instances of every plugin and check its\n"
    "                   type, flags and instance rule (plugin methods are never called)\n"
    "  --isolate        run the plugins' code in child processes, so that a plugin\n"
    "                   that crashes or hangs is reported and the inspection goes on\n"
    "  --timeout SECS   with --isolate: how long one child may take (default 20)\n"
    "  --json           print one JSON document instead of text\n"
    "  --log            show every line the manager writes\n"
    "  --dll PATH       the AVPluginManager.dll to load (default: beside this program)\n"
    "  --help           show this help\n"
    "\n"
    "Exit status: 0 all plugins found (and checked), 1 a module was refused or a\n"
    "check failed, 2 bad usage or the plugin manager could not be loaded.\n";

struct Options {
    std::wstring dll;
    std::wstring root;
    bool check = false;
    bool isolate = false;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    bool json = false;
    bool log = false;
    bool help = false;
    bool isListChild = false;  // the hidden listing child
    std::string checkChild;    // the positions for the hidden checking child
};

bool g_json = false;

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& text) {
    std::string line = "avplugin-inspect: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

int Unusable(const std::string& message, const std::string& advice) {
    PrintError("error: " + message + "; " + advice);
    if (g_json) Print(inspect::JsonError(message));
    return kExitUnusable;
}

UINT ReportCrash(const std::string& description) {
    std::string message = "a plugin crashed the inspection: " + description + ", while " + inspect::Activity();
    PrintError("error: " + message + "; run again with --isolate to check every module in a process of its own.");
    if (g_json) Print(inspect::JsonError(message));
    return kExitFailed;
}

std::wstring ProgramDirectory() {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/") + 1);
}

std::wstring FullPath(const std::wstring& path) {
    WCHAR full[MAX_PATH * 4];
    DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    return length != 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : path;
}

bool IsDirectory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Returns an empty string when the arguments make sense, else what is wrong.
std::string ParseArguments(const std::vector<std::string>& args, Options* options) {
    CLI::App app("avplugin-inspect");
    app.set_help_flag();
    // On Windows CLI11 would take "/name" for an option; here it is a folder
    // (Wine passes Unix paths that way).
    app.allow_windows_style_options(false);
    std::string dll;
    std::string root;
    app.add_flag("--help,-h", options->help);
    app.add_flag("--check", options->check);
    app.add_flag("--isolate", options->isolate);
    app.add_option("--timeout", options->timeoutSeconds)->type_name("SECONDS")->check(CLI::Range(1, 86400));
    app.add_flag("--json", options->json);
    app.add_flag("--log", options->log);
    app.add_option("--dll", dll)->type_name("PATH");
    app.add_option("ROOT", root);
    // The inspector's own children; not for people, so not in the help.
    app.add_flag(inspect::kListChildOption, options->isListChild)->group("");
    app.add_option(inspect::kCheckChildOption, options->checkChild)->group("");
    std::vector<const char*> argv = {"avplugin-inspect"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        return error.what();
    }
    if (app.count("--timeout") > 0 && !options->isolate) return "--timeout applies only with --isolate";
    options->dll = hostlog::FromUtf8(dll);
    options->root = hostlog::FromUtf8(root);
    return {};
}

int Run(const std::vector<std::string>& args) {
    Options options;
    std::string usageError = ParseArguments(args, &options);
    g_json = options.json;
    if (!usageError.empty()) return Unusable(usageError, "run avplugin-inspect --help for the options.");
    if (options.help) {
        Print(kUsage);
        return kExitPassed;
    }
    inspect::ManagerTarget target;
    target.dll = FullPath(options.dll.empty() ? ProgramDirectory() + L"AVPluginManager.dll" : options.dll);
    if (!options.root.empty()) {
        target.root = FullPath(options.root);
        if (!IsDirectory(target.root)) {
            return Unusable("the plugin folder " + hostlog::ToUtf8(target.root) + " does not exist",
                            "pass the folder that holds the AVPlugin_*.dll modules.");
        }
    }
    if (options.isListChild) return inspect::RunListChild(target);
    if (!options.checkChild.empty()) return inspect::RunCheckChild(target, options.checkChild);

    inspect::Inspection inspection;
    if (options.isolate) {
        std::string error;
        if (!inspect::InspectIsolated(target, options.check, options.timeoutSeconds, &inspection, &error)) {
            return Unusable(error, "pass the plugin manager's path with --dll PATH.");
        }
        if (options.log && !options.json) {
            for (const std::wstring& line : inspection.log) Print("log | " + hostlog::ToUtf8(line));
        }
    } else {
        inspect::InstallCrashGuard(ReportCrash);
        bool liveLog = options.log && !options.json;
        inspect::ManagerSession session([liveLog](const std::wstring& line) {
            if (liveLog) Print("log | " + hostlog::ToUtf8(line));
        });
        if (!session.Open(target.dll)) {
            return Unusable(session.Error(), "pass the plugin manager's path with --dll PATH.");
        }
        inspection.dllPath = target.dll;
        inspect::Scan(session, target.root, &inspection);
        if (options.check) {
            inspection.checked = true;
            for (const inspect::PluginRecord& plugin : inspection.plugins) {
                inspect::SetActivity("checking plugin #" + std::to_string(plugin.position) + " (" +
                                     hostlog::ToUtf8(inspect::DescName(plugin.desc)) + ")");
                inspection.checks.push_back(inspect::CheckPlugin(session.Manager(), plugin));
            }
        }
        inspect::SetActivity("the manager was released and unloaded the plugin modules");
        session.Close();
        inspection.log = session.Log().Lines();
    }

    Print(options.json ? inspect::JsonReport(inspection, options.log) : inspect::TextReport(inspection));
    return inspection.Passed() ? kExitPassed : kExitFailed;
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

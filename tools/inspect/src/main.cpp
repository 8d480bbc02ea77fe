// avplugin-inspect: loads AVPluginManager.dll as a host does, lets it scan a
// plugin root, and reports every plugin it registered, where each came from,
// and why any module was refused. With --check it also creates and releases
// instances of each plugin; it never calls a plugin's methods.
//
// Exit status: 0 everything found and checked, 1 a module was refused or a
// check failed, 2 bad usage or a manager that cannot be loaded.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "HostLog/LogFormat.h"
#include "Inspection.h"
#include "ManagerSession.h"
#include "Report.h"

namespace {

const int kExitPassed = 0;
const int kExitFailed = 1;
const int kExitUnusable = 2;

const char kUsage[] =
    "Usage: avplugin-inspect [options] [ROOT]\n"
    "\n"
    "Lists the AV plugins that AVPluginManager.dll finds in ROOT and in each of\n"
    "its immediate subfolders (default: the AVPlugins folder beside the DLL),\n"
    "the module each came from, and why any module was refused.\n"
    "\n"
    "Options:\n"
    "  --check      create and release instances of every plugin and check its\n"
    "               type, flags and instance rule (plugin methods are never called)\n"
    "  --json       print one JSON document instead of text\n"
    "  --log        show every line the manager writes\n"
    "  --dll PATH   the AVPluginManager.dll to load (default: beside this program)\n"
    "  --help       show this help\n"
    "\n"
    "Exit status: 0 all plugins found (and checked), 1 a module was refused or a\n"
    "check failed, 2 bad usage or the plugin manager could not be loaded.\n";

struct Options {
    std::wstring dll;
    std::wstring root;
    bool check = false;
    bool json = false;
    bool log = false;
    bool help = false;
};

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& text) {
    std::string line = "avplugin-inspect: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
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
std::string ParseArguments(const std::vector<std::wstring>& args, Options* options) {
    bool haveRoot = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            options->help = true;
        } else if (arg == L"--check") {
            options->check = true;
        } else if (arg == L"--json") {
            options->json = true;
        } else if (arg == L"--log") {
            options->log = true;
        } else if (arg == L"--dll") {
            if (i + 1 >= args.size()) return "--dll needs the path of AVPluginManager.dll";
            options->dll = args[++i];
        } else if (arg.size() > 1 && arg[0] == L'-') {
            return "unknown option " + hostlog::ToUtf8(arg);
        } else if (haveRoot) {
            return "only one plugin root can be inspected at a time";
        } else {
            options->root = arg;
            haveRoot = true;
        }
    }
    return {};
}

int Unusable(const Options& options, const std::string& message, const std::string& advice) {
    PrintError("error: " + message + "; " + advice);
    if (options.json) Print(inspect::JsonError(message));
    return kExitUnusable;
}

int Run(const std::vector<std::wstring>& args) {
    Options options;
    std::string usageError = ParseArguments(args, &options);
    if (!usageError.empty()) {
        return Unusable(options, usageError, "run avplugin-inspect --help for the options.");
    }
    if (options.help) {
        Print(kUsage);
        return kExitPassed;
    }
    std::wstring dll = FullPath(options.dll.empty() ? ProgramDirectory() + L"AVPluginManager.dll" : options.dll);
    if (!options.root.empty()) {
        options.root = FullPath(options.root);
        if (!IsDirectory(options.root)) {
            return Unusable(options, "the plugin folder " + hostlog::ToUtf8(options.root) + " does not exist",
                            "pass the folder that holds the AVPlugin_*.dll modules.");
        }
    }

    bool liveLog = options.log && !options.json;
    inspect::ManagerSession session([liveLog](const std::wstring& line) {
        if (liveLog) Print("log | " + hostlog::ToUtf8(line));
    });
    if (!session.Open(dll)) {
        return Unusable(options, session.Error(), "pass the plugin manager's path with --dll PATH.");
    }

    inspect::Inspection inspection;
    inspection.dllPath = dll;
    for (int i = 0; i < 3; ++i) inspection.version[i] = session.Version()[i];
    IAVPluginManager* manager = session.Manager();
    manager->InitPlugins(options.root.empty() ? nullptr : options.root.c_str());
    inspection.load = inspect::ReadLoadReport(session.Log().Lines());
    inspect::ReadRegistry(manager, &inspection);
    if (options.check) inspect::RunChecks(manager, &inspection);
    session.Close();
    inspection.log = session.Log().Lines();

    Print(options.json ? inspect::JsonReport(inspection, options.log) : inspect::TextReport(inspection));
    return inspection.Passed() ? kExitPassed : kExitFailed;
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args;
    for (int i = 1; argv != nullptr && i < count; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    SetConsoleOutputCP(CP_UTF8);
    return Run(args);
}

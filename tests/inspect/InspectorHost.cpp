/*
 * Lays out a temporary folder like a host's, runs the inspector in it and hands back its exit
 * code, its output and the test plugins' journal. The tree and the plugins' configurations are
 * filled in first; Inspect then saves the configurations, deletes the previous journal, starts the
 * child and waits for it. Journal reads the file named to the latest run, so it belongs after
 * Inspect.
 */
#include "InspectorHost.h"

#include <string>

#include <algorithm>
#include <stdexcept>

#include "HostSide/UniqueHandle.h"
#include "InspectedModules.h"
#include "TestModules.h"
#include "TestPaths.h"

namespace inspect_tests {

namespace {

// Inheritable so that the child can write to it, readable because ReadFrom later uses this same
// handle. CREATE_ALWAYS empties the file, so a second Inspect does not show the first one's
// output.
HANDLE CreateInheritable(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string ReadFrom(HANDLE file) {
    std::string text;
    // The child wrote through an inherited handle that shares this one's file position, which now
    // stands after the output.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

// Quoted for CommandLineToArgvW: backslashes before the closing quote count double.
std::wstring Quote(const std::wstring& arg) {
    size_t trailing = arg.size() - std::min(arg.size(), arg.find_last_not_of(L'\\') + 1);
    return L"\"" + arg + std::wstring(trailing, L'\\') + L"\"";
}

// This process's environment with the two files of the test plugins' control added.
std::wstring EnvironmentWith(const std::wstring& configFile, const std::wstring& journalFile) {
    std::wstring block;
    LPWCH strings = GetEnvironmentStringsW();
    for (const WCHAR* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        // The terminator is added by hand, since text holds the entry without it. Entries
        // beginning with AVTC_ are dropped, so a value set in this process is not passed on.
        if (text.rfind(L"AVTC_", 0) != 0) block += text + L'\0';
    }
    FreeEnvironmentStringsW(strings);
    block += std::wstring(TC_CONFIG_FILE_VARIABLE) + L"=" + configFile + L'\0';
    block += std::wstring(TC_JOURNAL_FILE_VARIABLE) + L"=" + journalFile + L'\0';
    return block + L'\0';
}

}  // namespace

nlohmann::json InspectorRun::Json() const { return nlohmann::json::parse(out, nullptr, false); }

std::wstring ModuleFileName(const std::wstring& relative) { return testing_support::FileName(relative); }

HostFolder::HostFolder() {
    m_tree.MakeDir(L"host\\AVPlugins");
    // As a host ships them: the manager's probe program beside the manager.
    for (const wchar_t* module : {AVPM_INSPECTOR_EXE, AVPM_MANAGER_DLL, AVPM_SCANNER_EXE, AVPM_CONTROL_DLL}) {
        AddBesideInspector(module);
    }
}

void HostFolder::AddBesideInspector(const wchar_t* builtFileName) {
    m_tree.CopyModule(builtFileName, std::wstring(L"host\\") + builtFileName);
}

void HostFolder::RemoveBesideInspector(const wchar_t* builtFileName) {
    DeleteFileW((HostDir() + builtFileName).c_str());
}

std::wstring HostFolder::AddModule(const wchar_t* builtFileName, const std::wstring& relative) {
    size_t folder = relative.find_last_of(L'\\');
    // Without this test, substr would take a plain file name whole and make a folder where the
    // module has to go.
    if (folder != std::wstring::npos) m_tree.MakeDir(L"host\\AVPlugins\\" + relative.substr(0, folder));
    return m_tree.CopyModule(builtFileName, L"host\\AVPlugins\\" + relative);
}

std::wstring HostFolder::AddTestPlugin(const std::wstring& relative, const TcModuleConfig& config) {
    // Keyed by file name alone, so copies of one name in two subfolders are not told apart; the
    // child can read the setting only once Inspect has saved it.
    TcConfigure(ModuleFileName(relative).c_str(), &config);
    return AddModule(AVPM_TEST_PLUGIN_DLL, relative);
}

std::wstring HostFolder::AddFile(const std::wstring& relative, const std::string& bytes) {
    return m_tree.WriteFile(L"host\\AVPlugins\\" + relative, bytes);
}

std::wstring HostFolder::AddFolder(const std::wstring& relative) {
    return m_tree.MakeDir(L"host\\AVPlugins\\" + relative);
}

InspectorRun HostFolder::Inspect(const std::vector<std::wstring>& args) const {
    std::wstring configFile = m_tree.Path(L"control.bin");
    std::wstring journalFile = m_tree.Path(L"journal.bin");
    if (!TcSaveConfig(configFile.c_str())) throw std::runtime_error("cannot save the test plugins' configuration");
    DeleteFileW(journalFile.c_str());

    hostside::UniqueFile out(CreateInheritable(m_tree.Path(L"stdout.txt")));
    hostside::UniqueFile err(CreateInheritable(m_tree.Path(L"stderr.txt")));
    std::wstring program = HostDir() + AVPM_INSPECTOR_EXE;
    std::wstring commandLine = Quote(program);
    for (const std::wstring& arg : args) commandLine += L" " + Quote(arg);
    std::wstring environment = EnvironmentWith(configFile, journalFile);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    PROCESS_INFORMATION process = {};
    // Under Wine on a loaded machine CreateProcessW now and then refuses a
    // start that succeeds at once when asked again (the platform's, not the
    // inspector's): one more try, then the failure with its code.
    BOOL started = FALSE;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
        // CreateProcessW may write to the command line, so it gets a modifiable buffer. Handles
        // must be inherited for the redirected output, and the flag marks the environment as wide
        // characters. Relative paths in args start from the tree's root, one level above host.
        started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                 &environment[0], m_tree.Root().c_str(), &startup, &process);
        error = started ? ERROR_SUCCESS : GetLastError();
    }
    if (!started) {
        throw std::runtime_error("cannot start the inspector: error " + std::to_string(error));
    }
    hostside::UniqueHandle processHandle(process.hProcess);
    hostside::UniqueHandle threadHandle(process.hThread);
    // The output goes to files, not pipes, so a long one cannot stall the child during this wait.
    WaitForSingleObject(process.hProcess, INFINITE);
    InspectorRun run;
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    run.out = ReadFrom(out.Get());
    run.err = ReadFrom(err.Get());
    return run;
}

std::vector<TcEvent> HostFolder::Journal() const {
    std::wstring journalFile = m_tree.Path(L"journal.bin");
    // The first call, without a buffer, only asks for the number of events.
    LONG count = TcReadJournal(journalFile.c_str(), nullptr, 0);
    std::vector<TcEvent> events(static_cast<size_t>(count));
    if (count > 0) TcReadJournal(journalFile.c_str(), events.data(), count);
    return events;
}

}  // namespace inspect_tests

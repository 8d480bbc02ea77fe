// A host's folder made for one test, with the built inspector in it: the
// inspector, AVPluginManager.dll and the test plugins' control side by side,
// and AVPlugins\ beside them, where the manager looks by default. The
// inspector runs as a child process; the test plugins in it take their
// behaviour from a configuration file and record their calls in a journal
// file, both named through the environment.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Journal.h"
#include "TempTree.h"

namespace inspect_tests {

struct InspectorRun {
    DWORD exitCode = 0;
    std::string out;  // standard output
    std::string err;  // standard error
    // The standard output read as one JSON document (a discarded value when it is not one).
    nlohmann::json Json() const;
};

class HostFolder {
public:
    HostFolder();

    // The folder of the inspector and the manager, ending in a backslash.
    std::wstring HostDir() const { return m_tree.Path(L"host\\"); }
    // A path below AVPlugins\.
    std::wstring PluginPath(const std::wstring& relative) const { return HostDir() + L"AVPlugins\\" + relative; }

    // Copies a module of this build to AVPlugins\<relative> (subfolders are made).
    std::wstring AddModule(const wchar_t* builtFileName, const std::wstring& relative);
    // Copies the test plugin there and says how the copy behaves.
    std::wstring AddTestPlugin(const std::wstring& relative, const TcModuleConfig& config);
    // Writes a file or makes a folder below AVPlugins\.
    std::wstring AddFile(const std::wstring& relative, const std::string& bytes);
    std::wstring AddFolder(const std::wstring& relative);
    // Copies a module of this build beside the inspector, or removes one from there.
    void AddBesideInspector(const wchar_t* builtFileName);
    void RemoveBesideInspector(const wchar_t* builtFileName);

    // Runs the inspector in this folder with args, and waits for it to end.
    InspectorRun Inspect(const std::vector<std::wstring>& args) const;

    // Every call the test plugins recorded in the inspector's processes.
    std::vector<TcEvent> Journal() const;

private:
    testing_support::JournalScope m_journal;
    testing_support::TempTree m_tree;
};

// The file name part of a relative path, by which a test plugin is configured.
std::wstring ModuleFileName(const std::wstring& relative);

}  // namespace inspect_tests

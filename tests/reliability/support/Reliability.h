// Helpers shared by the reliability tests: asking a manager from another
// thread with a time limit, reading the log and the plugin journal per
// module, and a host-side fixture over the built DLL.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager.h"
#include "CaseName.h"
#include "HostLog/HostLogService.h"
#include "HostLog/LogFormat.h"
#include "Journal.h"
#include "ModuleHost.h"
#include "ReliabilityModules.h"
#include "TempTree.h"
#include "TestPaths.h"

namespace reliability {

using testing_support::CaseName;

// Calls GetPluginCount on another thread and waits at most timeoutMs, so a
// lock left held shows as false instead of a hang.
bool AnswersFromAnotherThread(IAVPluginManager* manager, DWORD timeoutMs = 5000);

// Runs routine(parameter) on a new thread and waits for it; a thread that
// does not finish within timeoutMs is a deadlock, which ends the program
// with a message, since nothing it holds can be torn down.
void RunOrEndProgram(LPTHREAD_START_ROUTINE routine, void* parameter, DWORD timeoutMs, const char* what);
void WaitOrEndProgram(const std::vector<HANDLE>& threads, DWORD timeoutMs, const char* what);

// The log lines that name path itself (not a path inside it), in order.
std::vector<std::wstring> LinesNaming(const std::vector<std::wstring>& lines, const std::wstring& path);
bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line);

// Journal events of one kind for one module file name.
int EventCount(int kind, const std::wstring& moduleFileName);

// Whether the module file at path is loaded in this process.
bool IsLoaded(const std::wstring& path);

// A positive number from the environment variable name, else fallback.
double EnvironmentNumber(const char* name, double fallback);

// Prints text as UTF-8.
std::string Utf8(const std::wstring& text);

// A host over the built AVPluginManager.dll: a log service that keeps every
// line, a fresh plugin journal and a folder tree for each test.
class HostedManager : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies the test plugin into the tree as relative and says how it behaves.
    std::wstring AddPlugin(const std::wstring& relative, const TcModuleConfig& config);
    std::wstring AddPlugin(const std::wstring& relative, int count, unsigned seed, DWORD flags = 0);

    // InitPlugins, checking its result and that the current directory comes back.
    void Init(const WCHAR* root);
    void Init(const std::wstring& root) { Init(root.c_str()); }

    // Drops the test's reference: the manager is destroyed.
    void DestroyManager();

    std::vector<std::wstring> Lines() const { return host.Lines(); }
    // The names of the registry, in order.
    std::vector<std::wstring> Names();

    // Declared in this order so the manager goes first, then the module, and
    // the tree is removed only once nothing in it is loaded.
    testing_support::JournalScope journal;
    testing_support::TempTree tree;
    hostlog::LogHost host;
    testing_support::LoadedModule module{testing_support::BuiltModule(AVPM_MANAGER_DLL)};
    IAVPluginManager* manager = nullptr;
};

}  // namespace reliability

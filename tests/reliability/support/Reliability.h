// Helpers shared by the reliability tests: waiting for threads with a time
// limit, and reading the log and the plugin journal per module.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "BuiltManager.h"
#include "LockProbe.h"
#include "ManagerFixture.h"
#include "ReliabilityModules.h"

namespace reliability {

using testing_support::CaseName;
using testing_support::Contains;
using testing_support::HostedManager;
using testing_support::LockIsFree;

// Runs routine(parameter) on a new thread and waits for it; a thread that
// does not finish within timeoutMs is a deadlock, which ends the program
// with a message, since nothing it holds can be torn down.
void RunOrEndProgram(LPTHREAD_START_ROUTINE routine, void* parameter, DWORD timeoutMs, const char* what);
void WaitOrEndProgram(const std::vector<HANDLE>& threads, DWORD timeoutMs, const char* what);

// The log lines that name path itself (not a path inside it), in order.
std::vector<std::wstring> LinesNaming(const std::vector<std::wstring>& lines, const std::wstring& path);

// Journal events of one kind for one module file name.
int EventCount(int kind, const std::wstring& moduleFileName);

// Whether the module file at path is loaded in this process.
bool IsLoaded(const std::wstring& path);

// A positive number from the environment variable name, else fallback.
double EnvironmentNumber(const char* name, double fallback);

// Prints text as UTF-8.
std::string Utf8(const std::wstring& text);

}  // namespace reliability

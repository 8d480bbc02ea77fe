// What the probe client's tests share: a tree of modules, the built probe
// and its fixtures, and the processes a probe leaves (or must not leave).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "probe/ProbeVerdict.h"
#include "TempTree.h"

namespace probe_tests {

// The built modules and programs of the probe's tests.
std::wstring HostileModule(const std::wstring& kind);  // file name of AVPlugin_Hostile<kind>.dll

// The processes now running whose parent is this process and whose file is program.
std::vector<DWORD> ChildProcesses(const wchar_t* program);
// True when the process of that id has ended within milliseconds (or was gone already).
bool ProcessEnds(DWORD id, DWORD milliseconds);
// The number in a file a fixture wrote (a process id), or 0.
DWORD ReadNumber(const std::wstring& path);

// What a module describes when this process loads it itself, as records of the probe's answer.
std::vector<AVPluginManager::Probe::AnswerRecord> DescribeInProcess(const std::wstring& path);

}  // namespace probe_tests

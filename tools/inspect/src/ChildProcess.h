// Runs a program as a child process with its standard output going to a
// temporary file, waits for it at most a given time, and ends it when that
// time is over. A file rather than a pipe: the child can write as much as
// it likes without anyone reading, and what it wrote before it crashed or
// was ended stays readable.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace inspect {

struct ChildRun {
    enum class End { Exited, TimedOut, NotStarted };
    End end = End::NotStarted;
    DWORD exitCode = 0;
    std::string output;  // everything the child wrote to its standard output
    std::string error;   // why it could not be started, for NotStarted
};

ChildRun RunChild(const std::wstring& program, const std::vector<std::wstring>& args, DWORD timeoutMilliseconds);

// One argument quoted as CommandLineToArgvW and the C runtime read it back.
std::wstring QuoteArgument(const std::wstring& arg);

}  // namespace inspect

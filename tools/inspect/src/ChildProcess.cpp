/*
 * Starts a program with its standard output redirected to a temporary file, waits for it within a
 * time limit and hands back the text it wrote. RunChild drives the steps: it creates an
 * inheritable file, builds one quoted command line from the arguments and starts the child. The
 * file is read back only once the child has ended, by itself or by force.
 */
#include "ChildProcess.h"

#include "HostLog/LogFormat.h"
#include "HostSide/HostPaths.h"
#include "HostSide/HostText.h"
#include "HostSide/UniqueHandle.h"

namespace inspect {

namespace {

// A temporary file that goes away with its handle; the child inherits the handle.
HANDLE CreateOutputFile() {
    std::wstring folder = hostside::TempFolder();
    WCHAR path[MAX_PATH];
    if (folder.empty() || GetTempFileNameW(folder.c_str(), L"avi", 0, path) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    // GetTempFileNameW has already created the file, so CREATE_ALWAYS reopens it. The TRUE makes
    // the handle inheritable, without which the child could not write to it.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string ReadAll(HANDLE file) {
    std::string text;
    // The child wrote through an inherited handle that shares this one's file position, so reading
    // has to go back to the start first.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

}  // namespace

std::wstring QuoteArgument(const std::wstring& arg) {
    // An empty argument gets quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only before a quote.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

ChildRun RunChild(const std::wstring& program, const std::vector<std::wstring>& args, DWORD timeoutMilliseconds) {
    ChildRun run;
    hostside::UniqueFile output(CreateOutputFile());
    if (!output.Valid()) {
        run.error = "cannot create a temporary file: " + hostside::SystemMessage(GetLastError());
        return run;
    }
    std::wstring commandLine = QuoteArgument(program);
    for (const std::wstring& arg : args) commandLine += L" " + QuoteArgument(arg);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output.Get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        run.error = "cannot start " + hostlog::ToUtf8(program) + ": " + hostside::SystemMessage(GetLastError());
        return run;
    }
    hostside::UniqueHandle processHandle(process.hProcess);
    hostside::UniqueHandle threadHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, timeoutMilliseconds) == WAIT_OBJECT_0) {
        run.end = ChildRun::End::Exited;
        GetExitCodeProcess(process.hProcess, &run.exitCode);
    } else {
        run.end = ChildRun::End::TimedOut;
        TerminateProcess(process.hProcess, ERROR_TIMEOUT);
        // TerminateProcess does not wait for the process to be gone; this wait keeps the file from
        // being read while it may still be written. exitCode stays 0 on this path, so callers must
        // look at end first.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    run.output = ReadAll(output.Get());
    return run;
}

}  // namespace inspect

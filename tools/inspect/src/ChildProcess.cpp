#include "ChildProcess.h"

#include "HostLog/LogFormat.h"
#include "HostSide/HostPaths.h"
#include "HostSide/HostText.h"
#include "BaseLib/WJobObject.h"
#include "BaseLib/WProcess.h"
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

    // In a job that ends with this process, so nothing the module starts
    // outlives the timeout or the inspector; it inherits its output file alone.
    WBASELIB::WJobObject job;
    WBASELIB::WProcess child;
    WBASELIB::WProcessHandles handles;
    handles.output = output.Get();
    const char* failed = nullptr;
    if (!job.Create()) {
        failed = "cannot get a job object for ";
    } else if (!child.Start(program.c_str(), &commandLine[0], handles)) {
        failed = "cannot start ";
    } else if (!job.Assign(child.Handle())) {
        DWORD error = GetLastError();
        child.Terminate(ERROR_TIMEOUT);
        SetLastError(error);
        failed = "cannot put in a job object ";
    } else if (!child.Resume()) {
        failed = "cannot start ";
    }
    if (failed != nullptr) {
        run.error = failed + hostlog::ToUtf8(program) + ": " + hostside::SystemMessage(GetLastError());
        return run;
    }
    if (child.WaitForEnd(timeoutMilliseconds)) {
        run.end = ChildRun::End::Exited;
        child.ExitCode(&run.exitCode);
    } else {
        run.end = ChildRun::End::TimedOut;
        job.Terminate(ERROR_TIMEOUT);
        child.WaitForEnd(INFINITE);
    }
    run.output = ReadAll(output.Get());
    return run;
}

}  // namespace inspect

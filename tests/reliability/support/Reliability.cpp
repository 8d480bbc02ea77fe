/*
 * Helpers that turn a hang or a failed thread start into an immediate end of the test program, and
 * that filter the log and the journal down to one module. RunOrEndProgram starts one thread and
 * hands it to WaitOrEndProgram, which owns the handles from then on and closes them once every
 * thread has finished.
 */
#include "Reliability.h"

#include <cstdio>
#include <cstdlib>

namespace reliability {

void WaitOrEndProgram(const std::vector<HANDLE>& threads, DWORD timeoutMs, const char* what) {
    for (HANDLE thread : threads) {
        if (thread == nullptr) {
            std::fprintf(stderr, "FATAL: a thread for %s could not be started\n", what);
            std::fflush(nullptr);
            ExitProcess(1);
        }
    }
    // Expects 1 to 64 handles, the limit of this wait. Any result but WAIT_OBJECT_0, a failed wait
    // included, ends the program.
    DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, timeoutMs);
    if (waited != WAIT_OBJECT_0) {
        std::fprintf(stderr, "FATAL: %s did not finish within %lu ms: a deadlock\n", what,
                     static_cast<unsigned long>(timeoutMs));
        std::fflush(nullptr);
        ExitProcess(1);
    }
    for (HANDLE thread : threads) CloseHandle(thread);
}

void RunOrEndProgram(LPTHREAD_START_ROUTINE routine, void* parameter, DWORD timeoutMs, const char* what) {
    WaitOrEndProgram({CreateThread(nullptr, 0, routine, parameter, 0, nullptr)}, timeoutMs, what);
}

std::vector<std::wstring> LinesNaming(const std::vector<std::wstring>& lines, const std::wstring& path) {
    std::vector<std::wstring> naming;
    for (const std::wstring& line : lines) {
        // The character after the path decides: for C:\a, "C:\a," matches but "C:\a\b.dll," does
        // not. The break keeps a line with two matches from being added twice.
        for (const wchar_t* after : {L".\n", L" ", L","}) {
            if (line.find(path + after) != std::wstring::npos) {
                naming.push_back(line);
                break;
            }
        }
    }
    return naming;
}

int EventCount(int kind, const std::wstring& moduleFileName) {
    int count = 0;
    for (const TcEvent& event : testing_support::EventsOfKind(kind)) {
        if (_wcsicmp(event.module, moduleFileName.c_str()) == 0) ++count;
    }
    return count;
}

bool IsLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

double EnvironmentNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    double value = std::atof(text);
    // Text that is not a number reads as 0 from atof, so it gives the fallback, as do zero and
    // negatives.
    return value > 0 ? value : fallback;
}

std::string Utf8(const std::wstring& text) { return hostlog::ToUtf8(text); }

}  // namespace reliability

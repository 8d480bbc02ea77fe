#include "CrashGuard.h"

#include <cstdio>

namespace inspect {

namespace {

CrashReporter g_reporter = nullptr;
std::string g_activity;

const char* ExceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "access violation";
        case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
        case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
        case EXCEPTION_BREAKPOINT: return "breakpoint";
        case EXCEPTION_IN_PAGE_ERROR: return "page error";
        default: return "unhandled exception";
    }
}

// The file name of the module that holds address, or "" when none does.
std::string ModuleOf(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return {};
    }
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(text.find_last_of("\\/") + 1);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(record->ExceptionCode));
    std::string description = std::string(ExceptionName(record->ExceptionCode)) + " (" + code + ")";
    std::string module = ModuleOf(record->ExceptionAddress);
    if (!module.empty()) description += " in " + module;
    UINT exitCode = g_reporter != nullptr ? g_reporter(description) : record->ExceptionCode;
    TerminateProcess(GetCurrentProcess(), exitCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallCrashGuard(CrashReporter reporter) {
    g_reporter = reporter;
    // No error box: nobody may be there to close it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(OnUnhandledException);
}

void SetActivity(const std::string& activity) { g_activity = activity; }

const std::string& Activity() { return g_activity; }

}  // namespace inspect

/*
 * Turns an unhandled fault or an activity that runs too long into one report and an exit status,
 * then ends the process at once. The inspection notes its phase, activity and slot in a single
 * shared Progress, guarded by one lock. The exception filter and the watchdog thread each call
 * their reporter with that lock held, so the state cannot change under a report. InstallCrashGuard
 * and StartWatchdog switch the two on independently of each other.
 */
#include "CrashGuard.h"


#include "HostSide/HostText.h"
#include "HostSide/UniqueHandle.h"

namespace inspect {

namespace {

CrashReporter g_reporter = nullptr;

// The progress lock guards the activity and its sequence number.
struct Progress {
    Progress() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    std::string activity;
    Phase phase = Phase::Starting;
    int slot = -1;
    SlotListener slotListener = nullptr;
    unsigned long sequence = 0;
    HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD timeout = INFINITE;
    HangReporter hangReporter = nullptr;
    bool armed = false;
};

Progress& TheProgress() {
    static Progress* progress = new Progress();  // never destroyed: the watchdog may outlive main
    return *progress;
}

DWORD WINAPI WatchdogThread(void*) {
    Progress& progress = TheProgress();
    for (;;) {
        EnterCriticalSection(&progress.lock);
        unsigned long watched = progress.sequence;
        LeaveCriticalSection(&progress.lock);
        // The event resets itself when a wait is satisfied, so each SetActivity that wakes this
        // thread begins a new wait with the full timeout.
        if (WaitForSingleObject(progress.changed, progress.timeout) != WAIT_TIMEOUT) continue;
        EnterCriticalSection(&progress.lock);
        // A new activity can begin between the timeout and taking the lock. If watched is 7 and
        // sequence is 8 by now, the old activity did end in time and the loop goes on.
        if (progress.sequence == watched && progress.armed) {
            UINT status = progress.hangReporter(progress.activity);
            TerminateProcess(GetCurrentProcess(), status);
        }
        LeaveCriticalSection(&progress.lock);
    }
}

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
    // Looks the module up by an address inside it and takes no reference, so there is nothing to
    // free afterwards.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return {};
    }
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    std::string text(path, length);
    // Without a separator, npos + 1 wraps to 0 and the whole text is kept; a failed name lookup
    // gives length 0 and so an empty name.
    return text.substr(text.find_last_of("\\/") + 1);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    std::string description =
        std::string(ExceptionName(record->ExceptionCode)) + " (" + hostside::Hex(record->ExceptionCode) + ")";
    std::string module = ModuleOf(record->ExceptionAddress);
    if (!module.empty()) description += " in " + module;
    UINT exitCode = record->ExceptionCode;
    if (g_reporter != nullptr) {
        // Waits until another thread has finished recording its finding, and keeps the watchdog
        // from reporting at the same time.
        ProgressLock hold;
        exitCode = g_reporter(description);
    }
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

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Starting: return "starting";
        case Phase::Scanning: return "scanning";
        case Phase::Checking: return "checking";
        case Phase::Probing: return "probing";
        case Phase::Closing: return "closing";
    }
    return "starting";
}

Phase PhaseNamed(const std::string& name) {
    // Starting is left out of the list because it is the fallback below.
    for (Phase phase : {Phase::Scanning, Phase::Checking, Phase::Probing, Phase::Closing}) {
        if (name == PhaseName(phase)) return phase;
    }
    return Phase::Starting;
}

void SetActivity(Phase phase, const std::string& activity) {
    Progress& progress = TheProgress();
    EnterCriticalSection(&progress.lock);
    progress.activity = activity;
    progress.phase = phase;
    progress.slot = -1;
    // Setting the slot does not count here, so a run of slot calls within one activity shares that
    // activity's time limit.
    ++progress.sequence;
    LeaveCriticalSection(&progress.lock);
    SetEvent(progress.changed);
}

std::string Activity() {
    Progress& progress = TheProgress();
    EnterCriticalSection(&progress.lock);
    std::string activity = progress.activity;
    LeaveCriticalSection(&progress.lock);
    return activity;
}

Phase CurrentPhase() {
    Progress& progress = TheProgress();
    EnterCriticalSection(&progress.lock);
    Phase phase = progress.phase;
    LeaveCriticalSection(&progress.lock);
    return phase;
}

void SetSlot(int slot) {
    Progress& progress = TheProgress();
    EnterCriticalSection(&progress.lock);
    progress.slot = slot;
    SlotListener listener = progress.slotListener;
    LeaveCriticalSection(&progress.lock);
    // Called after the lock is released, so a slow listener does not hold up the other users of
    // the progress state.
    if (listener != nullptr) listener(slot);
}

int CurrentSlot() {
    Progress& progress = TheProgress();
    EnterCriticalSection(&progress.lock);
    int slot = progress.slot;
    LeaveCriticalSection(&progress.lock);
    return slot;
}

void SetSlotListener(SlotListener listener) {
    Progress& progress = TheProgress();
    EnterCriticalSection(&progress.lock);
    progress.slotListener = listener;
    LeaveCriticalSection(&progress.lock);
}

void StartWatchdog(DWORD milliseconds, HangReporter reporter) {
    Progress& progress = TheProgress();
    progress.timeout = milliseconds;
    progress.hangReporter = reporter;
    // These fields are written without the lock, so they must be complete before the thread is
    // created. The reporter is called without a null check and has to be a real function.
    progress.armed = true;
    // The watchdog runs on by itself; its handle is not needed.
    hostside::UniqueHandle thread(CreateThread(nullptr, 0, WatchdogThread, nullptr, 0, nullptr));
}

void StopWatchdog() {
    Progress& progress = TheProgress();
    EnterCriticalSection(&progress.lock);
    // The thread keeps looping; a timeout that finds armed false just starts another wait.
    progress.armed = false;
    LeaveCriticalSection(&progress.lock);
}

// Re-entrant: the crash guard may run on a thread that holds it already.
ProgressLock::ProgressLock() { EnterCriticalSection(&TheProgress().lock); }

ProgressLock::~ProgressLock() { LeaveCriticalSection(&TheProgress().lock); }

}  // namespace inspect

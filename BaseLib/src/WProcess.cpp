#include "BaseLib/WProcess.h"

#include <new>

namespace WBASELIB {

namespace {

// The null device, inheritable, for the child's three standard handles.
HANDLE OpenNullDevice() {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
}

// The attribute list that limits what the child inherits to handles.
class HandleList {
public:
    HandleList(HANDLE* handles, DWORD count) {
        SIZE_T size = 0;
        // This call is expected to fail: it only reports in size how many bytes a list with one
        // attribute takes.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage = new (std::nothrow) unsigned char[size];
        if (m_storage == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return;
        }
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage);
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return;
        }
        m_initialized = true;
        // The list keeps a pointer to handles, not a copy, so the array must outlive this object;
        // in Start, handed is declared before list and so goes away after it.
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                      nullptr, nullptr)) {
            m_list = list;
        }
    }
    ~HandleList() {
        if (m_initialized) {
            DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage));
        }
        delete[] m_storage;
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return m_list; }

private:
    unsigned char* m_storage = nullptr;
    bool m_initialized = false;
    // Set only once the attribute is in place, so a null here covers each way the constructor can
    // fail; m_initialized tells separately whether there is a list to delete.
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

}  // namespace

bool WProcess::Start(const WCHAR* program, WCHAR* commandLine, HANDLE inherited) {
    WProcessHandles handles;
    handles.inherited = inherited;
    return Start(program, commandLine, handles);
}

bool WProcess::Start(const WCHAR* program, WCHAR* commandLine, const WProcessHandles& handles) {
    if (m_process.Valid()) {
        SetLastError(ERROR_ALREADY_INITIALIZED);
        return false;
    }
    WFileHandle nullDevice(OpenNullDevice());
    if (!nullDevice.Valid()) {
        return false;
    }
    HANDLE handed[4] = {nullDevice.Get()};
    DWORD count = 1;
    const HANDLE named[] = {handles.inherited, handles.output, handles.error};
    for (HANDLE handle : named) {
        bool listed = handle == nullptr;
        for (DWORD i = 0; i < count && !listed; ++i) {
            listed = handed[i] == handle;  // a handle named twice is listed once
        }
        if (!listed) {
            handed[count++] = handle;
        }
    }
    HandleList list(handed, count);
    if (list.Get() == nullptr) {
        return false;
    }
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullDevice.Get();
    startup.StartupInfo.hStdOutput = handles.output != nullptr ? handles.output : nullDevice.Get();
    startup.StartupInfo.hStdError = handles.error != nullptr ? handles.error : nullDevice.Get();
    startup.lpAttributeList = list.Get();
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(program, commandLine, nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &started)) {
        return false;
    }
    m_process.Reset(started.hProcess);
    m_thread.Reset(started.hThread);
    m_id = started.dwProcessId;
    return true;
}

bool WProcess::Resume() { return m_thread.Valid() && ResumeThread(m_thread.Get()) != static_cast<DWORD>(-1); }

bool WProcess::Terminate(UINT exitCode) { return m_process.Valid() && TerminateProcess(m_process.Get(), exitCode); }

bool WProcess::WaitForEnd(DWORD milliseconds) const {
    return m_process.Valid() && WaitForSingleObject(m_process.Get(), milliseconds) == WAIT_OBJECT_0;
}

bool WProcess::ExitCode(DWORD* code) const {
    // GetExitCodeProcess reports STILL_ACTIVE (259) for a running process, a value a finished one
    // could also return, so the end is checked first.
    if (!WaitForEnd(0)) {
        return false;
    }
    return GetExitCodeProcess(m_process.Get(), code) != FALSE;
}

}  // namespace WBASELIB

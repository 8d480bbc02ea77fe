// The owner of one child process: started suspended, with its standard
// handles on the null device unless the caller reads one, and exactly the
// handles of the caller's it names handed down, then resumed, waited for,
// ended. The handles of the process and of
// its first thread are closed when the owner goes; the process itself is
// not ended by that (put it in a WJobObject for that).
#pragma once

#include <windows.h>

#include "BaseLib/WHandle.h"

namespace WBASELIB {

// What a child gets of its parent's handles; each named handle must be inheritable.
struct WProcessHandles {
    HANDLE inherited = nullptr;  // one handle it is told about (e.g. on its command line), or null
    HANDLE output = nullptr;     // its standard output, or null for the null device
    HANDLE error = nullptr;      // its standard error, or null for the null device
};

class WProcess {
public:
    WProcess() = default;
    ~WProcess() = default;

    WProcess(const WProcess&) = delete;
    WProcess& operator=(const WProcess&) = delete;

    // Starts program (a full path; never looked up on the search path) with
    // commandLine (the platform may write to it), suspended, detached from any
    // console (none is made for it), its standard input, output and error on the null device, and
    // inheriting inherited (which must be inheritable) and nothing else the
    // caller holds. False, with GetLastError, when it cannot start.
    bool Start(const WCHAR* program, WCHAR* commandLine, HANDLE inherited);
    // The same, with the standard output or error on handles the caller reads.
    bool Start(const WCHAR* program, WCHAR* commandLine, const WProcessHandles& handles);
    // Lets a started process run.
    bool Resume();
    // Ends the process with exitCode (it may have ended already).
    bool Terminate(UINT exitCode);
    // True when the process has ended within milliseconds.
    bool WaitForEnd(DWORD milliseconds) const;
    // The exit status of an ended process; false while it runs.
    bool ExitCode(DWORD* code) const;

    // Signalled when the process ends.
    HANDLE Handle() const { return m_process.Get(); }
    DWORD Id() const { return m_id; }

private:
    WHandle m_process;
    WHandle m_thread;
    DWORD m_id = 0;
};

}  // namespace WBASELIB

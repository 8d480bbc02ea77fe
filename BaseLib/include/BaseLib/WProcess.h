// The owner of one child process: started suspended, with its standard
// handles on the null device and exactly one handle of the caller's handed
// down, then resumed, waited for, ended. The handles of the process and of
// its first thread are closed when the owner goes; the process itself is
// not ended by that (put it in a WJobObject for that).
#pragma once

#include <windows.h>

#include "BaseLib/WHandle.h"

namespace WBASELIB {

class WProcess {
public:
    WProcess() = default;
    ~WProcess() = default;

    WProcess(const WProcess&) = delete;
    WProcess& operator=(const WProcess&) = delete;

    // Starts program (a full path; never looked up on the search path) with
    // commandLine (the platform may write to it), suspended, without a
    // window, its standard input, output and error on the null device, and
    // inheriting inherited (which must be inheritable) and nothing else the
    // caller holds. False, with GetLastError, when it cannot start.
    bool Start(const WCHAR* program, WCHAR* commandLine, HANDLE inherited);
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

// The owner of one duplex byte pipe to a child process: this side's end,
// opened for overlapped I/O, whose reads and writes wait with a deadline and
// give up as soon as a watched handle (the child's process) is signalled, so
// no thread is needed to bound them; and the child's end, inheritable, to be
// handed to the child and then closed here.
#pragma once

#include <windows.h>

#include "BaseLib/WHandle.h"

namespace WBASELIB {

class WPipeChannel {
public:
    enum class Result { Done, TimedOut, WatchedSignalled, Failed };

    WPipeChannel() = default;
    ~WPipeChannel() = default;

    WPipeChannel(const WPipeChannel&) = delete;
    WPipeChannel& operator=(const WPipeChannel&) = delete;

    // Makes a new pipe of a name no other pipe has, local clients only, with
    // its two ends connected; false (and GetLastError) when it cannot.
    bool Create();
    // The child's end, inheritable; close it here once the child holds it.
    HANDLE ChildEnd() const { return m_childEnd.Get(); }
    void CloseChildEnd() { m_childEnd.Close(); }

    // Reads exactly size bytes, or writes them. Waits until deadline (a
    // GetTickCount64 value) at most, and stops when watched is signalled
    // first. A transfer cut short leaves nothing pending on the buffer.
    Result Read(void* buffer, DWORD size, HANDLE watched, ULONGLONG deadline);
    Result Write(const void* buffer, DWORD size, HANDLE watched, ULONGLONG deadline);

private:
    Result Transfer(bool reading, unsigned char* buffer, DWORD size, HANDLE watched, ULONGLONG deadline);

    WFileHandle m_ownEnd;
    WFileHandle m_childEnd;
    WHandle m_event;
};

}  // namespace WBASELIB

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
    enum class Result { Done, TimedOut, WatchedSignalled, Failed, Interrupted };

    // What else may end a wait early: an event set from any thread, and a
    // function called every everyMs while the wait lasts, which ends it by
    // returning false. Either may be left out.
    struct Interrupt {
        HANDLE event = nullptr;
        DWORD everyMs = 0;
        bool (*tick)(void* context) = nullptr;
        void* context = nullptr;
    };

    WPipeChannel() = default;
    // A read still begun is given up first: nothing writes into its buffer afterwards.
    ~WPipeChannel() { CancelRead(); }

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
    // first, or when interrupt (if not null) ends it. A transfer cut short
    // leaves nothing pending on the buffer.
    Result Read(void* buffer, DWORD size, HANDLE watched, ULONGLONG deadline, const Interrupt* interrupt = nullptr);
    Result Write(const void* buffer, DWORD size, HANDLE watched, ULONGLONG deadline,
                 const Interrupt* interrupt = nullptr);

    // A read of exactly size bytes into buffer, begun now and finished
    // later, so that one wait can cover several channels: Pending() is
    // signalled once bytes came (or the read failed); FinishRead then takes
    // them and reads the rest as Read does. CancelRead gives up a read begun.
    // False when it could not begin.
    bool BeginRead(void* buffer, DWORD size);
    HANDLE Pending() const { return m_event.Get(); }
    Result FinishRead(HANDLE watched, ULONGLONG deadline, const Interrupt* interrupt = nullptr);
    void CancelRead();

private:
    Result Transfer(bool reading, unsigned char* buffer, DWORD size, HANDLE watched, ULONGLONG deadline,
                    const Interrupt* interrupt);
    // Waits for the transfer under way; Done when it moved bytes.
    Result Await(HANDLE watched, ULONGLONG deadline, const Interrupt* interrupt);

    WFileHandle m_ownEnd;
    WFileHandle m_childEnd;
    WHandle m_event;
    // The read begun by BeginRead, while it is.
    OVERLAPPED m_begun = {};
    unsigned char* m_begunBuffer = nullptr;
    DWORD m_begunSize = 0;
};

}  // namespace WBASELIB

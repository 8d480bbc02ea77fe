// The owner of one manual-reset event, unsignalled when made: a flag one
// thread sets and another's wait sees at once.
#pragma once

#include <windows.h>

#include "BaseLib/WHandle.h"

namespace WBASELIB {

class WEvent {
public:
    WEvent() = default;
    WEvent(const WEvent&) = delete;
    WEvent& operator=(const WEvent&) = delete;

    // False (and GetLastError) when the event cannot be made.
    bool Create();
    // From any thread; once set it stays set.
    void Set();
    bool IsSet() const;

    // Null before Create.
    HANDLE Get() const { return m_event.Get(); }

private:
    WHandle m_event;
};

// Waits until one of count handles (at most MAXIMUM_WAIT_OBJECTS) is
// signalled or milliseconds pass: WaitForMultipleObjects' own result.
DWORD WaitForAny(const HANDLE* handles, DWORD count, DWORD milliseconds);
// Whether handle is signalled now.
bool IsSignalled(HANDLE handle);

}  // namespace WBASELIB

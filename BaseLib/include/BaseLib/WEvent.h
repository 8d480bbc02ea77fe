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

}  // namespace WBASELIB

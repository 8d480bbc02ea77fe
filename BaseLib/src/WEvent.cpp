#include "BaseLib/WEvent.h"

namespace WBASELIB {

bool WEvent::Create() {
    m_event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return m_event.Valid();
}

void WEvent::Set() {
    if (m_event.Valid()) {
        SetEvent(m_event.Get());
    }
}

bool WEvent::IsSet() const { return m_event.Valid() && WaitForSingleObject(m_event.Get(), 0) == WAIT_OBJECT_0; }

DWORD WaitForAny(const HANDLE* handles, DWORD count, DWORD milliseconds) {
    if (count == 0) {
        Sleep(milliseconds);
        return WAIT_TIMEOUT;
    }
    return WaitForMultipleObjects(count, handles, FALSE, milliseconds);
}

bool IsSignalled(HANDLE handle) { return handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

}  // namespace WBASELIB

#include "BaseLib/WHandle.h"

namespace WBASELIB {

void WHandle::Reset(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        handle = nullptr;
    }
    if (m_handle != nullptr && m_handle != handle) {
        // Closing must not change what the caller reads from GetLastError.
        DWORD error = GetLastError();
        CloseHandle(m_handle);
        SetLastError(error);
    }
    m_handle = handle;
}

}  // namespace WBASELIB

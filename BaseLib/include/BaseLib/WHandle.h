// The owner of one kernel handle: closed when the owner goes or takes another.
#pragma once

#include <windows.h>

namespace WBASELIB {

class WHandle {
public:
    WHandle() = default;
    explicit WHandle(HANDLE handle) : m_handle(handle) {}
    ~WHandle() { Close(); }

    WHandle(const WHandle&) = delete;
    WHandle& operator=(const WHandle&) = delete;

    // Takes handle (null or INVALID_HANDLE_VALUE: none), closing the one held.
    void Reset(HANDLE handle = nullptr);
    void Close() { Reset(); }
    // Gives the handle up without closing it.
    HANDLE Release() {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }

    bool Valid() const { return m_handle != nullptr; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace WBASELIB

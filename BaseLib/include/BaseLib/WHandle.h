// One owner for every kind of Win32 handle: the owner gives its handle back
// with the kind's own close function when it goes away or takes another,
// cannot be copied and can be moved. Each kind is one alias below, with the
// value that means "none" for it (null, or INVALID_HANDLE_VALUE for what
// CreateFileW and FindFirstFileW return).
//
// Closing leaves the thread's last-error value as it found it: a caller reads
// GetLastError() after a failed call, and an owner released on the way must
// not change what it reads.
#pragma once

#include <windows.h>

#include <cstdint>

namespace WBASELIB {

template <typename Handle, auto CloseFunction, std::intptr_t Invalid = 0>
class WUniqueAny {
public:
    static Handle None() { return reinterpret_cast<Handle>(Invalid); }

    WUniqueAny() = default;
    explicit WUniqueAny(Handle handle) : m_handle(handle) {}
    ~WUniqueAny() { Reset(); }

    WUniqueAny(const WUniqueAny&) = delete;
    WUniqueAny& operator=(const WUniqueAny&) = delete;
    WUniqueAny(WUniqueAny&& other) noexcept : m_handle(other.Release()) {}
    WUniqueAny& operator=(WUniqueAny&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    Handle Get() const { return m_handle; }
    bool Valid() const { return m_handle != None(); }
    explicit operator bool() const { return Valid(); }

    // Gives back the handle held, if any, and takes handle.
    void Reset(Handle handle = None()) {
        Handle old = m_handle;
        m_handle = handle;
        if (old != None() && old != handle) {
            DWORD error = GetLastError();
            CloseFunction(old);
            SetLastError(error);
        }
    }
    void Close() { Reset(); }
    // Hands the handle to the caller, who closes it.
    Handle Release() {
        Handle handle = m_handle;
        m_handle = None();
        return handle;
    }

private:
    Handle m_handle = None();
};

// A kernel object with null for none: a process, a thread, an event, a job.
using WHandle = WUniqueAny<HANDLE, &::CloseHandle>;
// A file, pipe or device from CreateFileW or CreateNamedPipeW: INVALID_HANDLE_VALUE for none.
using WFileHandle = WUniqueAny<HANDLE, &::CloseHandle, -1>;
// A search from FindFirstFileW.
using WFindHandle = WUniqueAny<HANDLE, &::FindClose, -1>;
// One load of a module from LoadLibraryW.
using WModuleHandle = WUniqueAny<HMODULE, &::FreeLibrary>;

}  // namespace WBASELIB

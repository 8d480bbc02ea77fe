// One owner for every kind of Win32 handle a host program holds: the owner
// gives its handle back with the kind's own close function when it goes away
// or is reset, cannot be copied and can be moved. Each kind is one alias.
//
// The owner leaves the thread's last-error value as it found it: a caller
// reads GetLastError() after a failed call, and an owner released on the way
// (a file closed before the report) must not change what it reads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

namespace hostside {

// Handle: the handle type. Close: the function that gives it back. Invalid:
// the value that means "none" for this kind (0, or -1 for INVALID_HANDLE_VALUE).
template <typename Handle, auto Close, std::intptr_t Invalid = 0>
class UniqueAny {
public:
    static Handle None() { return reinterpret_cast<Handle>(Invalid); }

    UniqueAny() = default;
    explicit UniqueAny(Handle handle) : m_handle(handle) {}
    ~UniqueAny() { Reset(); }

    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : m_handle(other.Release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    Handle Get() const { return m_handle; }
    bool Valid() const { return m_handle != None(); }
    explicit operator bool() const { return Valid(); }

    // Gives back the handle held, if any, and takes handle.
    void Reset(Handle handle = None()) {
        Handle old = m_handle;
        m_handle = handle;
        if (old != None()) {
            DWORD error = GetLastError();
            Close(old);
            SetLastError(error);
        }
    }
    // Hands the handle to the caller, who closes it.
    Handle Release() { return std::exchange(m_handle, None()); }

private:
    Handle m_handle = None();
};

// A kernel object with null for none: a process, a thread, an event.
using UniqueHandle = UniqueAny<HANDLE, &::CloseHandle>;
// A file from CreateFileW, INVALID_HANDLE_VALUE for none.
using UniqueFile = UniqueAny<HANDLE, &::CloseHandle, -1>;
// A search from FindFirstFileW, so every way out of a folder walk closes it.
using UniqueFind = UniqueAny<HANDLE, &::FindClose, -1>;
// One load of a module from LoadLibraryW.
using UniqueModule = UniqueAny<HMODULE, &::FreeLibrary>;

}  // namespace hostside

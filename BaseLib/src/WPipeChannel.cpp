#include "BaseLib/WPipeChannel.h"

#include <cwchar>

namespace WBASELIB {

namespace {

// Every pipe made in this process gets a name of its own.
LONG g_pipeSerial = 0;

DWORD Remaining(ULONGLONG deadline) {
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
        return 0;
    }
    ULONGLONG left = deadline - now;
    return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

}  // namespace

bool WPipeChannel::Create() {
    WCHAR name[96];
    LONG serial = InterlockedIncrement(&g_pipeSerial);
    _snwprintf(name, sizeof(name) / sizeof(name[0]), L"\\\\.\\pipe\\AVPluginManager.%lu.%ld.%llu",
               GetCurrentProcessId(), serial, GetTickCount64());
    name[sizeof(name) / sizeof(name[0]) - 1] = L'\0';

    WHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) {
        return false;
    }
    // One instance only, so no other process can open this name after us.
    WFileHandle own(CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 64 * 1024, 64 * 1024, 0, nullptr));
    if (!own.Valid()) {
        return false;
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    WFileHandle child(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!child.Valid()) {
        return false;
    }
    // The child's end opened the pipe already; connecting only confirms it.
    OVERLAPPED connect = {};
    connect.hEvent = event.Get();
    if (!ConnectNamedPipe(own.Get(), &connect)) {
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            if (!GetOverlappedResult(own.Get(), &connect, &ignored, TRUE)) {
                return false;
            }
        } else if (error != ERROR_PIPE_CONNECTED) {
            return false;
        }
    }
    m_event.Reset(event.Release());
    m_ownEnd.Reset(own.Release());
    m_childEnd.Reset(child.Release());
    return true;
}

WPipeChannel::Result WPipeChannel::Read(void* buffer, DWORD size, HANDLE watched, ULONGLONG deadline) {
    return Transfer(true, static_cast<unsigned char*>(buffer), size, watched, deadline);
}

WPipeChannel::Result WPipeChannel::Write(const void* buffer, DWORD size, HANDLE watched, ULONGLONG deadline) {
    // Written from, never to.
    return Transfer(false, static_cast<unsigned char*>(const_cast<void*>(buffer)), size, watched, deadline);
}

WPipeChannel::Result WPipeChannel::Transfer(bool reading, unsigned char* buffer, DWORD size, HANDLE watched,
                                            ULONGLONG deadline) {
    if (!m_ownEnd.Valid()) {
        return Result::Failed;
    }
    DWORD done = 0;
    while (done < size) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = m_event.Get();
        ResetEvent(m_event.Get());
        BOOL started = reading ? ReadFile(m_ownEnd.Get(), buffer + done, size - done, nullptr, &overlapped)
                               : WriteFile(m_ownEnd.Get(), buffer + done, size - done, nullptr, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            return Result::Failed;
        }
        HANDLE waits[2] = {m_event.Get(), watched};
        DWORD waited = WaitForMultipleObjects(watched != nullptr ? 2 : 1, waits, FALSE, Remaining(deadline));
        DWORD moved = 0;
        if (waited == WAIT_OBJECT_0) {
            if (!GetOverlappedResult(m_ownEnd.Get(), &overlapped, &moved, FALSE) || moved == 0) {
                return Result::Failed;
            }
            done += moved;
            continue;
        }
        // Cut short: nothing may still write into buffer once this returns.
        CancelIoEx(m_ownEnd.Get(), &overlapped);
        GetOverlappedResult(m_ownEnd.Get(), &overlapped, &moved, TRUE);
        if (waited == WAIT_OBJECT_0 + 1) {
            return Result::WatchedSignalled;
        }
        return waited == WAIT_TIMEOUT ? Result::TimedOut : Result::Failed;
    }
    return Result::Done;
}

}  // namespace WBASELIB

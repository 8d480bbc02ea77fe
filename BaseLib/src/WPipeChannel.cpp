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
    // INFINITE would wait forever, so a very distant deadline is capped one below it; a deadline
    // already passed gives 0, which makes the wait a mere poll.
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

WPipeChannel::Result WPipeChannel::Read(void* buffer, DWORD size, HANDLE watched, ULONGLONG deadline,
                                        const Interrupt* interrupt) {
    return Transfer(true, static_cast<unsigned char*>(buffer), size, watched, deadline, interrupt);
}

WPipeChannel::Result WPipeChannel::Write(const void* buffer, DWORD size, HANDLE watched, ULONGLONG deadline,
                                         const Interrupt* interrupt) {
    // Written from, never to.
    return Transfer(false, static_cast<unsigned char*>(const_cast<void*>(buffer)), size, watched, deadline,
                    interrupt);
}

WPipeChannel::Result WPipeChannel::Await(HANDLE watched, ULONGLONG deadline, const Interrupt* interrupt) {
    HANDLE waits[3] = {m_event.Get(), nullptr, nullptr};
    DWORD count = 1;
    DWORD watchedAt = MAXDWORD;
    DWORD interruptAt = MAXDWORD;
    if (watched != nullptr) {
        watchedAt = count;
        waits[count++] = watched;
    }
    if (interrupt != nullptr && interrupt->event != nullptr) {
        interruptAt = count;
        waits[count++] = interrupt->event;
    }
    bool ticks = interrupt != nullptr && interrupt->tick != nullptr && interrupt->everyMs != 0;
    for (;;) {
        DWORD left = Remaining(deadline);
        bool sliced = ticks && left > interrupt->everyMs;
        DWORD waited = WaitForMultipleObjects(count, waits, FALSE, sliced ? interrupt->everyMs : left);
        if (waited == WAIT_OBJECT_0) {
            return Result::Done;
        }
        if (waited == WAIT_TIMEOUT && sliced) {
            if (interrupt->tick(interrupt->context)) {
                continue;
            }
            return Result::Interrupted;
        }
        if (waited == WAIT_OBJECT_0 + watchedAt) {
            return Result::WatchedSignalled;
        }
        if (waited == WAIT_OBJECT_0 + interruptAt) {
            return Result::Interrupted;
        }
        return waited == WAIT_TIMEOUT ? Result::TimedOut : Result::Failed;
    }
}

WPipeChannel::Result WPipeChannel::Transfer(bool reading, unsigned char* buffer, DWORD size, HANDLE watched,
                                            ULONGLONG deadline, const Interrupt* interrupt) {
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
        Result waited = Await(watched, deadline, interrupt);
        DWORD moved = 0;
        if (waited == Result::Done) {
            if (!GetOverlappedResult(m_ownEnd.Get(), &overlapped, &moved, FALSE) || moved == 0) {
                return Result::Failed;
            }
            done += moved;
            continue;
        }
        // Cut short: nothing may still write into buffer once this returns.
        CancelIoEx(m_ownEnd.Get(), &overlapped);
        GetOverlappedResult(m_ownEnd.Get(), &overlapped, &moved, TRUE);
        return waited;
    }
    return Result::Done;
}

bool WPipeChannel::BeginRead(void* buffer, DWORD size) {
    CancelRead();
    if (!m_ownEnd.Valid() || size == 0) {
        return false;
    }
    m_begun = OVERLAPPED();
    m_begun.hEvent = m_event.Get();
    ResetEvent(m_event.Get());
    if (!ReadFile(m_ownEnd.Get(), buffer, size, nullptr, &m_begun) && GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    m_begunBuffer = static_cast<unsigned char*>(buffer);
    m_begunSize = size;
    return true;
}

WPipeChannel::Result WPipeChannel::FinishRead(HANDLE watched, ULONGLONG deadline, const Interrupt* interrupt) {
    if (m_begunBuffer == nullptr) {
        return Result::Failed;
    }
    Result waited = Await(watched, deadline, interrupt);
    if (waited != Result::Done) {
        CancelRead();
        return waited;
    }
    DWORD moved = 0;
    BOOL finished = GetOverlappedResult(m_ownEnd.Get(), &m_begun, &moved, FALSE);
    unsigned char* buffer = m_begunBuffer;
    DWORD size = m_begunSize;
    m_begunBuffer = nullptr;
    m_begunSize = 0;
    if (!finished || moved == 0) {
        return Result::Failed;
    }
    return moved == size ? Result::Done : Transfer(true, buffer + moved, size - moved, watched, deadline, interrupt);
}

void WPipeChannel::CancelRead() {
    if (m_begunBuffer == nullptr) {
        return;
    }
    DWORD moved = 0;
    CancelIoEx(m_ownEnd.Get(), &m_begun);
    GetOverlappedResult(m_ownEnd.Get(), &m_begun, &moved, TRUE);
    m_begunBuffer = nullptr;
    m_begunSize = 0;
}

}  // namespace WBASELIB

#include "WindowWatch.h"

#include <cwchar>

#include "probe/ProbeProtocol.h"

using namespace AVPluginManager::Probe;

namespace AVPluginScan {

namespace {

// How often the watch looks: an event reaches the host well within a second.
constexpr DWORD kWatchMs = 25;
// How long the watch may take to be ready before the probe describes without it.
constexpr DWORD kReadyMs = 10000;

bool WriteAll(HANDLE channel, const void* bytes, DWORD size) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(channel, next, size, &written, nullptr) || written == 0) {
            return false;
        }
        next += written;
        size -= written;
    }
    return true;
}

struct Search {
    DWORD process;
    HWND preferred;  // the window told already, kept while it is visible
    HWND found;
};

BOOL CALLBACK Nothing(HWND, LPARAM) { return FALSE; }

BOOL CALLBACK FindVisible(HWND window, LPARAM context) {
    Search& search = *reinterpret_cast<Search*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != search.process || !IsWindowVisible(window)) {
        return TRUE;
    }
    if (search.found == nullptr || window == search.preferred) {
        search.found = window;
    }
    return window != search.preferred;
}

}  // namespace

WindowWatch::WindowWatch(HANDLE channel) : m_channel(channel) { InitializeCriticalSection(&m_lock); }

WindowWatch::~WindowWatch() {
    // The thread is left to end with the process: it holds nothing the process needs at its end.
    DeleteCriticalSection(&m_lock);
}

bool WindowWatch::Start() {
    m_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_wake == nullptr) {
        return false;
    }
    m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_ready == nullptr) {
        return false;
    }
    m_thread = CreateThread(nullptr, 64 * 1024, Run, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (m_thread == nullptr) {
        return false;
    }
    // No module is loaded before the watch has its desktop (see Run).
    if (WaitForSingleObject(m_ready, kReadyMs) != WAIT_OBJECT_0) {
        m_thread = nullptr;  // left to itself: it tells nothing
        return false;
    }
    return true;
}

void WindowWatch::Watch(DWORD sequence) {
    if (m_thread == nullptr) {
        return;
    }
    EnterCriticalSection(&m_lock);
    m_sequence = sequence;
    m_told = nullptr;
    m_watching = true;
    SetEvent(m_wake);
    LeaveCriticalSection(&m_lock);
}

void WindowWatch::Stop() {
    if (m_thread == nullptr) {
        return;
    }
    EnterCriticalSection(&m_lock);
    m_watching = false;
    ResetEvent(m_wake);
    if (m_told != nullptr && !m_broken) {
        // Closed, or going with the module, before the watch looked again: none is shown after the answer.
        Tell(nullptr);
    }
    LeaveCriticalSection(&m_lock);
}

bool WindowWatch::Send(DWORD kind, const void* payload, DWORD size) {
    MessageHeader header = {kMagic, kVersion, kind, size};
    EnterCriticalSection(&m_lock);
    bool sent = WriteAll(m_channel, &header, sizeof(header)) && WriteAll(m_channel, payload, size);
    m_broken = m_broken || !sent;
    LeaveCriticalSection(&m_lock);
    return sent;
}

DWORD WINAPI WindowWatch::Run(void* self) {
    auto& watch = *static_cast<WindowWatch*>(self);
    // The desktop and its driver are this thread's before any module is
    // loaded: a module's DllMain that shows a window holds the loader's
    // lock, which their first use on this thread would wait for.
    EnumWindows(Nothing, 0);
    SetEvent(watch.m_ready);
    for (;;) {
        WaitForSingleObject(watch.m_wake, INFINITE);
        EnterCriticalSection(&watch.m_lock);
        if (watch.m_watching && !watch.m_broken) {
            watch.Look();
        }
        LeaveCriticalSection(&watch.m_lock);
        Sleep(kWatchMs);
    }
}

void WindowWatch::Look() {
    Search search = {GetCurrentProcessId(), m_told, nullptr};
    EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
    if (search.found != m_told) {
        Tell(search.found);
    }
}

void WindowWatch::Tell(HWND window) {
    WindowNote note = {};
    note.sequence = m_sequence;
    if (window != nullptr) {
        note.shown = 1;
        // InternalGetWindowText sends no message: the window's thread may not be answering any.
        InternalGetWindowText(window, note.title, static_cast<int>(sizeof(note.title) / sizeof(WCHAR)));
        GetClassNameW(window, note.windowClass, static_cast<int>(sizeof(note.windowClass) / sizeof(WCHAR)));
        note.title[sizeof(note.title) / sizeof(WCHAR) - 1] = L'\0';
        note.windowClass[sizeof(note.windowClass) / sizeof(WCHAR) - 1] = L'\0';
    }
    MessageHeader header = {kMagic, kVersion, kWindow, sizeof(note)};
    if (!WriteAll(m_channel, &header, sizeof(header)) || !WriteAll(m_channel, &note, sizeof(note))) {
        m_broken = true;
        return;
    }
    m_told = window;
}

}  // namespace AVPluginScan

// The probe's watch on its own windows while a module is described: a
// thread of the probe's (the module's DllMain or exports may show a window
// and wait for the user on the describing thread) that looks every
// kWatchMs for a visible top-level window of this process and tells the
// manager when one appears, when another takes its place and when none is
// left. The probe imports user32 itself: a module's DllMain that shows a
// window holds the loader's lock, so the watch can load or find nothing then.
#pragma once

#include <windows.h>

namespace AVPluginScan {

class WindowWatch {
public:
    // channel: the pipe the probe answers on; the watch and the describing
    // thread write on it through Send only.
    explicit WindowWatch(HANDLE channel);
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    // Starts the watch thread and waits until it can look; false when it
    // could not be made (the probe then describes without telling windows).
    bool Start();
    // The module of request sequence is being described from now on.
    void Watch(DWORD sequence);
    // It is done: nothing more is told of it once this returns.
    void Stop();
    // One whole message on the channel, never split by the other thread's.
    bool Send(DWORD kind, const void* payload, DWORD size);

private:
    static DWORD WINAPI Run(void* self);
    void Look();
    // Tells window as shown, or none (null); under the lock.
    void Tell(HWND window);

    HANDLE m_channel;
    CRITICAL_SECTION m_lock;
    HANDLE m_wake = nullptr;      // set while a module is watched
    HANDLE m_ready = nullptr;     // set once the watch thread can look
    HANDLE m_thread = nullptr;
    bool m_watching = false;
    bool m_broken = false;        // a write failed: the manager hears no more
    DWORD m_sequence = 0;
    HWND m_told = nullptr;        // the window told as shown, if any
};

}  // namespace AVPluginScan

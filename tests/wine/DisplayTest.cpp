// What telling a host of a module's window rests on, checked on the display
// the suite runs with (tools/with-display.sh): a message box another process
// shows is a visible top-level window of that process, which EnumWindows
// finds with its title and class, and which its button answers at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "DisplayCheck.h"
#include "HostSide/HostPaths.h"
#include "HostSide/UniqueHandle.h"

namespace {

struct Shown {
    DWORD process = 0;
    HWND window = nullptr;
    std::wstring title;
    std::wstring windowClass;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM context) {
    Shown& shown = *reinterpret_cast<Shown*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != shown.process || !IsWindowVisible(window)) {
        return TRUE;
    }
    WCHAR text[128] = {};
    GetWindowTextW(window, text, 128);
    shown.title = text;
    GetClassNameW(window, text, 128);
    shown.windowClass = text;
    shown.window = window;
    return FALSE;
}

TEST(Display, AMessageBoxOfAnotherProcessIsItsVisibleWindowAndItsButtonAnswersIt) {
    SKIP_WITHOUT_A_DISPLAY();
    std::wstring command = L"\"" + hostside::ProgramFolder() + L"window_child.exe\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        << GetLastError();
    hostside::UniqueHandle process(child.hProcess);
    hostside::UniqueHandle thread(child.hThread);

    // A minute at most for the child to start and show it, however loaded the machine.
    Shown shown;
    shown.process = child.dwProcessId;
    const ULONGLONG started = GetTickCount64();
    while (shown.window == nullptr && GetTickCount64() - started < 60000) {
        ASSERT_EQ(WaitForSingleObject(process.Get(), 0), WAIT_TIMEOUT) << "the child ended without showing its box";
        EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&shown));
        Sleep(5);
    }
    ASSERT_NE(shown.window, nullptr) << "no visible window of the child within a minute";
    EXPECT_EQ(shown.title, L"Licence check");
    EXPECT_EQ(shown.windowClass, L"#32770");  // the dialog class

    // Answered as a user would, by its button; the box returns that button.
    HWND ok = GetDlgItem(shown.window, IDOK);
    ASSERT_NE(ok, nullptr);
    const ULONGLONG clicked = GetTickCount64();
    SendMessageW(ok, BM_CLICK, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process.Get(), 60000), WAIT_OBJECT_0);
    const ULONGLONG answered = GetTickCount64() - clicked;
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    EXPECT_EQ(code, static_cast<DWORD>(IDOK));
    // With Wine's windows managed (no window manager is there to manage
    // them) the box came back about 2 s after its answer, every time; with
    // them unmanaged (wine-run.sh --prime), 7 to 17 ms idle and under 200 ms
    // under load. A second, so that only the managed delay fails it.
    EXPECT_LT(answered, 1500u) << "the box came back " << answered << " ms after its button: are the prefix's windows managed?";
}

}  // namespace

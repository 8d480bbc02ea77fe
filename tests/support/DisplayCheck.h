// Whether this process can show a window at all: without a display Wine
// makes none, and a message box returns at once. make test runs each
// architecture on a virtual display of its own (tools/with-display.sh).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

namespace testing_support {

inline bool CanShowWindows() {
    HWND window = CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        return false;
    }
    DestroyWindow(window);
    return true;
}

}  // namespace testing_support

// Skips the test, naming why, when no window can be shown.
#define SKIP_WITHOUT_A_DISPLAY()                                                                              \
    if (!testing_support::CanShowWindows())                                                                   \
    GTEST_SKIP() << "no display: Wine shows no window (none was there when this prefix's server started; "  \
                    "make test runs each architecture on a virtual one when Xvfb is installed, as "          \
                    "tools/install-deps.sh does)"

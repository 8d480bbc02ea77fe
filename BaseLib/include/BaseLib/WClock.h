// The performance counter as a clock in microseconds: fine enough to time
// one module's description in a probe (a few milliseconds under Wine),
// which GetTickCount64's steps of up to 16 ms are not.
#pragma once

#include <windows.h>

namespace WBASELIB {

// Microseconds since an arbitrary point, the same for the whole process.
inline ULONGLONG MicrosecondsNow() {
    LARGE_INTEGER frequency = {};
    LARGE_INTEGER now = {};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 || !QueryPerformanceCounter(&now)) {
        return GetTickCount64() * 1000;
    }
    const ULONGLONG ticks = static_cast<ULONGLONG>(now.QuadPart);
    const ULONGLONG perSecond = static_cast<ULONGLONG>(frequency.QuadPart);
    return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

}  // namespace WBASELIB

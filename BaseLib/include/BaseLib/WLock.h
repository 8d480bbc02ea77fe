// A recursive lock over a critical section, and its scoped holder.
#pragma once

#include <windows.h>

namespace WBASELIB {

class WLock {
public:
    WLock();
    virtual ~WLock();

    WLock(const WLock&) = delete;
    WLock& operator=(const WLock&) = delete;

    // The holding thread may lock again; it holds the lock until it has
    // unlocked as many times as it locked.
    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION m_section;
};

// Holds a WLock for exactly its own lifetime; a null lock is never touched.
class WAutoLock {
public:
    explicit WAutoLock(WLock* lock);
    virtual ~WAutoLock();

    WAutoLock(const WAutoLock&) = delete;
    WAutoLock& operator=(const WAutoLock&) = delete;

private:
    WLock* m_lock;
};

}  // namespace WBASELIB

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

    // Takes the lock only when that needs no wait (or this thread holds it);
    // true when taken, to be given back with Unlock.
    bool TryLock();

    // Whether the calling thread holds the lock now: a caller that must take
    // another lock first learns that it cannot give this one back.
    bool HeldByThisThread() const;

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

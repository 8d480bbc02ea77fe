// The two lock operations that loading on first use stands on: whether this
// thread holds a lock already, and taking one only when that needs no wait.
#include <gtest/gtest.h>
#include <windows.h>

#include "BaseLib/WLock.h"

namespace {

// Carries the lock to the other thread and the answers back. Both answers start as true, so a
// thread that never ran fails the checks that expect false.
struct Probe {
    WBASELIB::WLock* lock;
    bool held = true;
    bool taken = true;
};

DWORD WINAPI FromAnotherThread(void* parameter) {
    Probe* probe = static_cast<Probe*>(parameter);
    probe->held = probe->lock->HeldByThisThread();
    probe->taken = probe->lock->TryLock();
    // The thread that took the lock must release it, or it would end while still holding it and
    // the test's thread could not take it again.
    if (probe->taken) probe->lock->Unlock();
    return 0;
}

// The probe lies on this thread's stack, so the wait comes before the copy is returned: the other
// thread writes its answers into it.
Probe AskFromAnotherThread(WBASELIB::WLock& lock) {
    Probe probe{&lock};
    HANDLE thread = CreateThread(nullptr, 0, FromAnotherThread, &probe, 0, nullptr);
    EXPECT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    return probe;
}

TEST(WLockOwnership, IsSeenOnlyByTheHolderAndTryLockNeverWaits) {
    WBASELIB::WLock lock;
    EXPECT_FALSE(lock.HeldByThisThread());
    lock.Lock();
    EXPECT_TRUE(lock.HeldByThisThread());
    Probe other = AskFromAnotherThread(lock);
    EXPECT_FALSE(other.held) << "another thread does not hold it";
    EXPECT_FALSE(other.taken) << "TryLock does not take a lock another thread holds";
    // Lock and this TryLock make two holds. The first Unlock leaves one, so the lock is still
    // held, and the second frees it.
    ASSERT_TRUE(lock.TryLock()) << "the holder takes it again";
    lock.Unlock();
    EXPECT_TRUE(lock.HeldByThisThread()) << "held until unlocked as often as locked";
    lock.Unlock();
    EXPECT_FALSE(lock.HeldByThisThread());
    other = AskFromAnotherThread(lock);
    EXPECT_FALSE(other.held);
    EXPECT_TRUE(other.taken) << "a free lock is taken";
}

}  // namespace

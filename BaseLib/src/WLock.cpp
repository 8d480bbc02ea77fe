#include "BaseLib/WLock.h"

namespace WBASELIB {

WLock::WLock() { InitializeCriticalSection(&m_section); }

WLock::~WLock() { DeleteCriticalSection(&m_section); }

void WLock::Lock() { EnterCriticalSection(&m_section); }

bool WLock::TryLock() { return TryEnterCriticalSection(&m_section) != 0; }

// The section names its holder by thread id; only the holder itself can see
// its own id there, so the read needs no ordering.
bool WLock::HeldByThisThread() const {
    return m_section.OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

void WLock::Unlock() { LeaveCriticalSection(&m_section); }

WAutoLock::WAutoLock(WLock* lock) : m_lock(lock) {
    if (m_lock != nullptr) {
        m_lock->Lock();
    }
}

WAutoLock::~WAutoLock() {
    if (m_lock != nullptr) {
        m_lock->Unlock();
    }
}

}  // namespace WBASELIB

#include "BaseLib/WLock.h"

namespace WBASELIB {

WLock::WLock() { InitializeCriticalSection(&m_section); }

WLock::~WLock() { DeleteCriticalSection(&m_section); }

void WLock::Lock() { EnterCriticalSection(&m_section); }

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

#include "BaseLib/WLock.h"

namespace WBASELIB {

WLock::WLock() { InitializeCriticalSection(&m_section); }

WLock::~WLock() { DeleteCriticalSection(&m_section); }

void WLock::Lock() {
    EnterCriticalSection(&m_section);
    NoteTaken();
}

bool WLock::TryLock() {
    if (TryEnterCriticalSection(&m_section) == 0) {
        return false;
    }
    NoteTaken();
    return true;
}

void WLock::NoteTaken() {
    ++m_depth;
    m_owner = GetCurrentThreadId();
}

void WLock::Unlock() {
    if (--m_depth == 0) {
        m_owner = 0;
    }
    LeaveCriticalSection(&m_section);
}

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

#include "scan/CallGate.h"

#include "registry/ManagerState.h"
#include "scan/ScanLock.h"

using WBASELIB::WAutoLock;

namespace AVPluginManager {

CallGate::CallGate(ManagerState& manager, Call call) : m_manager(manager) {
    WBASELIB::WLock* moduleWide = ModuleScanLock();
    if (call == Call::FirstUse) {
        Take(moduleWide, manager.m_lock.HeldByThisThread());
        return;
    }
    bool perModule;
    {
        WAutoLock hold(&manager.m_lock);
        if (manager.m_progressThread.load() == GetCurrentThreadId()) {
            m_result = HRESULT_FROM_WIN32(ERROR_BUSY);  // from the progress function: the scan runs on
            return;
        }
        if (call != Call::Init && manager.m_scan != nullptr) {
            m_result = HRESULT_FROM_WIN32(ERROR_BUSY);
            return;
        }
        if (call == Call::Rescan && manager.m_root[0] == L'\0') {
            m_result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);  // no InitPlugins has walked a root yet
            return;
        }
        m_initialized = call == Call::Init && !manager.m_registry.Empty();
        perModule = manager.m_options.LoadsPerModule();
    }
    if (call == Call::Retry || m_initialized) {
        return;
    }
    // A plugin loading for another manager asks this one to scan: when
    // another thread scans it, that scan may wait for the lock this thread holds.
    WBASELIB::WLock* serial = perModule ? &manager.m_scanning : moduleWide;
    Take(serial, serial != moduleWide && moduleWide->HeldByThisThread());
    if (FAILED(m_result)) {
        return;
    }
    // A call that waited for another scan of this manager sees that scan's result.
    WAutoLock hold(&manager.m_lock);
    if (call == Call::Init) {
        m_initialized = !manager.m_registry.Empty();
    } else if (manager.m_scan != nullptr) {
        m_result = HRESULT_FROM_WIN32(ERROR_BUSY);
    }
}

void CallGate::Take(WBASELIB::WLock* lock, bool onlyTry) {
    if (onlyTry) {
        if (!lock->TryLock()) {
            // Waiting here could wait for a scan that waits for this thread.
            m_result = HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK);
            return;
        }
    } else {
        lock->Lock();
    }
    m_held = lock;
}

CallGate::~CallGate() {
    if (m_held != nullptr) {
        m_held->Unlock();
    }
}

LoadGate::LoadGate() { ModuleScanLock()->Lock(); }

LoadGate::~LoadGate() { ModuleScanLock()->Unlock(); }

}  // namespace AVPluginManager

// The tests' way to the manager's loading member and their views of its
// collections, which are not part of what a host sees and so are not in the
// module: the peer reads the manager's members as its friend, each view
// under the manager's lock. Peer(manager) takes a manager pointer, or
// anything whose operator-> gives one (a test's manager handle).
#pragma once

#include <cwchar>

#include "manager/CAVPluginManager.h"

namespace AVPluginManager {

class ManagerTestPeer {
public:
    explicit ManagerTestPeer(CAVPluginManager* manager) : m_manager(manager) {}

    // Loading one module, as the walk in InitPlugins offers it: 1 when the
    // manager kept it (its library list holds one more module of this path),
    // else 0.
    int TryLoadPluginDll(const WCHAR* path) {
        int before = KeptModulesOf(path);
        m_manager->TryLoadPluginDll(path);
        return KeptModulesOf(path) > before ? 1 : 0;
    }

    // Modules the manager keeps loaded.
    int LibraryCount() {
        WBASELIB::WAutoLock hold(&m_manager->m_lock);
        return m_manager->m_libraries.Count();
    }

    // The position in the library list of the module that registry entry
    // entryIndex came from; false for an index out of range or an entry on
    // no kept module.
    bool EntryLibraryIndex(int entryIndex, int* libraryIndex) {
        WBASELIB::WAutoLock hold(&m_manager->m_lock);
        if (entryIndex < 0 || entryIndex >= m_manager->m_registry.Count()) {
            return false;
        }
        for (int i = 0; i < m_manager->m_libraries.Count(); ++i) {
            if (m_manager->m_libraries.At(i) == m_manager->m_registry.At(entryIndex)->library) {
                *libraryIndex = i;
                return true;
            }
        }
        return false;
    }

    // The live instances counted on registry entry entryIndex; -1 out of range.
    LONG EntryInstanceCount(int entryIndex) {
        WBASELIB::WAutoLock hold(&m_manager->m_lock);
        if (entryIndex < 0 || entryIndex >= m_manager->m_registry.Count()) {
            return -1;
        }
        return m_manager->m_registry.At(entryIndex)->instanceCount;
    }

    // The wrappers the manager handed out and still owns.
    int LiveInstanceCount() {
        WBASELIB::WAutoLock hold(&m_manager->m_lock);
        return m_manager->m_instances.Count();
    }

private:
    int KeptModulesOf(const WCHAR* path) {
        if (path == nullptr) {
            return 0;
        }
        WBASELIB::WAutoLock hold(&m_manager->m_lock);
        int kept = 0;
        for (int i = 0; i < m_manager->m_libraries.Count(); ++i) {
            if (std::wcscmp(m_manager->m_libraries.At(i)->path, path) == 0) {
                ++kept;
            }
        }
        return kept;
    }

    CAVPluginManager* m_manager;
};

inline ManagerTestPeer Peer(CAVPluginManager* manager) { return ManagerTestPeer(manager); }
template <typename Handle>
ManagerTestPeer Peer(const Handle& handle) {
    return ManagerTestPeer(handle.operator->());
}

}  // namespace AVPluginManager

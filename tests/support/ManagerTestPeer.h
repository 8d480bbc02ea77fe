// The tests' way to the manager's loading members and its diagnostic views,
// which are not part of what a host sees. Peer(manager) takes a manager
// pointer, or anything whose operator-> gives one (a test's manager handle).
#pragma once

#include "CAVPluginManager.h"

namespace AVPluginManager {

class ManagerTestPeer {
public:
    explicit ManagerTestPeer(CAVPluginManager* manager) : m_manager(manager) {}

    // Loading, as InitPlugins's walk calls it.
    int TryLoadPluginDll(const WCHAR* path) { return m_manager->TryLoadPluginDll(path); }

    // Read-only views; each takes the manager's lock.
    int LibraryCount() { return m_manager->LibraryCount(); }
    bool EntryLibraryIndex(int entryIndex, int* libraryIndex) {
        return m_manager->EntryLibraryIndex(entryIndex, libraryIndex);
    }
    LONG EntryInstanceCount(int entryIndex) { return m_manager->EntryInstanceCount(entryIndex); }
    int LiveInstanceCount() { return m_manager->LiveInstanceCount(); }

private:
    CAVPluginManager* m_manager;
};

inline ManagerTestPeer Peer(CAVPluginManager* manager) { return ManagerTestPeer(manager); }
template <typename Handle>
ManagerTestPeer Peer(const Handle& handle) {
    return ManagerTestPeer(handle.operator->());
}

}  // namespace AVPluginManager

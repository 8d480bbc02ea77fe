// The live-instance list: the wrappers the manager handed out and owns,
// oldest first, and a set of their addresses.
//
// The order runs through the wrappers themselves (two links each), so taking
// one out costs the same at any number of live instances. The set is an
// open-addressing table of wrapper pointers (OpenAddressTable.h, at most half
// full) that answers "is this pointer one of ours" by comparing addresses
// only: a pointer the manager never handed out is hashed and compared, never
// read through. A failed growth leaves everything as it was. The table keeps
// its size when instances go, so a host that once held many pays no
// allocation again.
#pragma once

#include <cstdint>
#include <memory>

#include "manager/CAVPluginWrap.h"
#include "OpenAddressTable.h"

namespace AVPluginManager {

class LiveInstances {
public:
    LiveInstances() = default;
    ~LiveInstances() {
        while (m_oldest != nullptr) {
            Delete(m_oldest);
        }
    }

    LiveInstances(const LiveInstances&) = delete;
    LiveInstances& operator=(const LiveInstances&) = delete;

    int Count() const { return static_cast<int>(m_addresses.Count()); }
    bool Empty() const { return m_addresses.Count() == 0; }
    CAVPluginWrap* Oldest() const { return m_oldest; }

    // Takes ownership of wrapper as the newest instance and returns true; on
    // failure (no memory) the caller keeps it and nothing has changed.
    bool Add(CAVPluginWrap* wrapper) {
        if (!m_addresses.Add(wrapper)) {
            return false;
        }
        wrapper->m_older = m_newest;
        wrapper->m_newer = nullptr;
        if (m_newest != nullptr) {
            m_newest->m_newer = wrapper;
        } else {
            m_oldest = wrapper;
        }
        m_newest = wrapper;
        return true;
    }

    // Takes out the live wrapper whose IAVPlugin pointer is pointer, keeping
    // the others in order, and hands it back; null when there is none. Only
    // the address is used.
    std::unique_ptr<CAVPluginWrap> Take(const IAVPlugin* pointer) {
        CAVPluginWrap* wrapper = m_addresses.Remove(pointer);
        if (wrapper == nullptr) {
            return nullptr;
        }
        return Unlink(wrapper);
    }

    // Takes a live wrapper out, keeping the others in order, and deletes it.
    void Delete(CAVPluginWrap* wrapper) {
        m_addresses.Remove(wrapper);
        Unlink(wrapper);  // the owner it hands back deletes the wrapper here
    }

private:
    struct ByAddress {
        using Item = CAVPluginWrap*;
        using Key = const IAVPlugin*;
        static constexpr bool kKeepsHash = false;  // the key is the pointer itself
        static constexpr std::uint32_t kFullQuarters = 2;

        static Key KeyOf(Item wrapper) { return wrapper; }
        static bool Same(Key a, Key b) { return a == b; }
        static std::uint32_t Hash(Key pointer) {
            std::uint32_t h = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer) >> 3);
            h *= 0x9E3779B1u;
            return h ^ (h >> 16);
        }
    };

    std::unique_ptr<CAVPluginWrap> Unlink(CAVPluginWrap* wrapper) {
        (wrapper->m_older != nullptr ? wrapper->m_older->m_newer : m_oldest) = wrapper->m_newer;
        (wrapper->m_newer != nullptr ? wrapper->m_newer->m_older : m_newest) = wrapper->m_older;
        wrapper->m_older = wrapper->m_newer = nullptr;
        return std::unique_ptr<CAVPluginWrap>(wrapper);
    }

    OpenAddressTable<ByAddress> m_addresses;
    CAVPluginWrap* m_oldest = nullptr;
    CAVPluginWrap* m_newest = nullptr;
};

}  // namespace AVPluginManager

// The live-instance list: the wrappers the manager handed out and owns,
// oldest first, and a set of their addresses.
//
// The order runs through the wrappers themselves (two links each), so taking
// one out costs the same at any number of live instances. The set is an
// open-addressing table of wrapper pointers (linear probing, at most half
// full, grown by doubling) that answers "is this pointer one of ours" by
// comparing addresses only: a pointer the manager never handed out is hashed
// and compared, never read through. Growth uses nothrow allocation; a failed
// growth leaves everything as it was. The table keeps its size when
// instances go, so a host that once held many pays no allocation again.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "CAVPluginWrap.h"

namespace AVPluginManager {

class LiveInstances {
public:
    LiveInstances() = default;
    ~LiveInstances() {
        while (m_oldest != nullptr) {
            Delete(m_oldest);
        }
        delete[] m_slots;
    }

    LiveInstances(const LiveInstances&) = delete;
    LiveInstances& operator=(const LiveInstances&) = delete;

    int Count() const { return static_cast<int>(m_count); }
    bool Empty() const { return m_count == 0; }
    CAVPluginWrap* Oldest() const { return m_oldest; }

    // Takes ownership of wrapper as the newest instance and returns true; on
    // failure (no memory) the caller keeps it and nothing has changed.
    bool Add(CAVPluginWrap* wrapper) {
        if ((m_count + 1) * 2 > Capacity() && !Grow()) {
            return false;
        }
        Place(m_slots, m_mask, wrapper);
        ++m_count;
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
        if (m_count == 0) {
            return nullptr;
        }
        for (std::uint32_t slot = Hash(pointer) & m_mask;; slot = (slot + 1) & m_mask) {
            CAVPluginWrap* wrapper = m_slots[slot];
            if (wrapper == nullptr) {
                return nullptr;
            }
            if (static_cast<const IAVPlugin*>(wrapper) == pointer) {
                RemoveAt(slot);
                return Unlink(wrapper);
            }
        }
    }

    // Takes a live wrapper out, keeping the others in order, and deletes it.
    void Delete(CAVPluginWrap* wrapper) {
        std::uint32_t slot = Hash(wrapper) & m_mask;
        while (m_slots[slot] != wrapper) {
            slot = (slot + 1) & m_mask;
        }
        RemoveAt(slot);
        Unlink(wrapper);  // the owner it hands back deletes the wrapper here
    }

private:
    static constexpr std::uint32_t kFirstCapacity = 8;

    std::uint32_t Capacity() const { return m_slots == nullptr ? 0 : m_mask + 1; }

    static std::uint32_t Hash(const IAVPlugin* pointer) {
        std::uint32_t h = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer) >> 3);
        h *= 0x9E3779B1u;
        return h ^ (h >> 16);
    }

    static void Place(CAVPluginWrap** slots, std::uint32_t mask, CAVPluginWrap* wrapper) {
        std::uint32_t slot = Hash(wrapper) & mask;
        while (slots[slot] != nullptr) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = wrapper;
    }

    std::unique_ptr<CAVPluginWrap> Unlink(CAVPluginWrap* wrapper) {
        --m_count;
        (wrapper->m_older != nullptr ? wrapper->m_older->m_newer : m_oldest) = wrapper->m_newer;
        (wrapper->m_newer != nullptr ? wrapper->m_newer->m_older : m_newest) = wrapper->m_older;
        wrapper->m_older = wrapper->m_newer = nullptr;
        return std::unique_ptr<CAVPluginWrap>(wrapper);
    }

    // Empties a slot and moves later members of its probe run back, so
    // every member stays reachable from its home slot.
    void RemoveAt(std::uint32_t hole) {
        for (std::uint32_t next = (hole + 1) & m_mask; m_slots[next] != nullptr; next = (next + 1) & m_mask) {
            const std::uint32_t home = Hash(m_slots[next]) & m_mask;
            // The member at next may fill the hole unless its home lies
            // cyclically after the hole and at or before next.
            const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (!stays) {
                m_slots[hole] = m_slots[next];
                hole = next;
            }
        }
        m_slots[hole] = nullptr;
    }

    bool Grow() {
        const std::uint32_t capacity = Capacity() == 0 ? kFirstCapacity : Capacity() * 2;
        CAVPluginWrap** slots = new (std::nothrow) CAVPluginWrap*[capacity];
        if (slots == nullptr) {
            return false;
        }
        std::memset(slots, 0, sizeof(CAVPluginWrap*) * capacity);
        for (std::uint32_t i = 0; i < Capacity(); ++i) {
            if (m_slots[i] != nullptr) {
                Place(slots, capacity - 1, m_slots[i]);
            }
        }
        delete[] m_slots;
        m_slots = slots;
        m_mask = capacity - 1;
        return true;
    }

    CAVPluginWrap** m_slots = nullptr;
    std::uint32_t m_mask = 0;
    std::uint32_t m_count = 0;
    CAVPluginWrap* m_oldest = nullptr;
    CAVPluginWrap* m_newest = nullptr;
};

}  // namespace AVPluginManager

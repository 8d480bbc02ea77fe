// The registry's index by plugin identifier: for each identifier, the first
// record in registry order that carries it. Later records with the same
// identifier are never added, so a lookup gives what a walk from the front
// would give, in constant time at any registry size.
//
// An open-addressing table with linear probing, at most three quarters
// full, grown by doubling. Each slot keeps the identifier's hash beside the
// record pointer, so probing and growing compare and move slots without
// reading the records, which lie all over the heap. The table does not own
// the records. Growth uses nothrow allocation; a failed growth leaves the
// table as it was.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "FrameworkSdk/CFrameUnknown.h"
#include "PluginRecords.h"

namespace AVPluginManager {

class RegistryIndex {
public:
    RegistryIndex() = default;
    ~RegistryIndex() { delete[] m_slots; }

    RegistryIndex(const RegistryIndex&) = delete;
    RegistryIndex& operator=(const RegistryIndex&) = delete;

    // The first record added with this identifier, or null.
    PluginEntry* Find(const GUID& id) const {
        if (m_count == 0) {
            return nullptr;
        }
        const std::uint32_t hash = Hash(id);
        for (std::uint32_t slot = hash & m_mask;; slot = (slot + 1) & m_mask) {
            PluginEntry* entry = m_slots[slot].entry;
            if (entry == nullptr) {
                return nullptr;
            }
            if (m_slots[slot].hash == hash && FRAMEWORKSDK::SameGuid(entry->info.desc.guid, id)) {
                return entry;
            }
        }
    }

    // Indexes entry unless its identifier is indexed already, which is then
    // left as it is. False only when there is no memory; nothing changed then.
    bool Add(PluginEntry* entry) {
        if (Find(entry->info.desc.guid) != nullptr) {
            return true;
        }
        if ((m_count + 1) * 4 > Capacity() * 3 && !Grow()) {
            return false;
        }
        Place(m_slots, m_mask, Slot{Hash(entry->info.desc.guid), entry});
        ++m_count;
        return true;
    }

    // Forgets every record and gives the table back.
    void Clear() {
        delete[] m_slots;
        m_slots = nullptr;
        m_mask = 0;
        m_count = 0;
    }

private:
    struct Slot {
        std::uint32_t hash;
        PluginEntry* entry;  // null: the slot is free
    };

    static constexpr std::uint32_t kFirstCapacity = 8;

    std::uint32_t Capacity() const { return m_slots == nullptr ? 0 : m_mask + 1; }

    // Mixes all 16 bytes: identifiers of one vendor often differ in one word only.
    static std::uint32_t Hash(const GUID& id) {
        std::uint32_t words[4];
        std::memcpy(words, &id, sizeof words);
        std::uint32_t h = words[0] ^ (words[1] * 0x9E3779B1u) ^ (words[2] * 0x85EBCA77u) ^ (words[3] * 0xC2B2AE3Du);
        h ^= h >> 16;
        h *= 0x7FEB352Du;
        h ^= h >> 15;
        h *= 0x846CA68Bu;
        h ^= h >> 16;
        return h;
    }

    static void Place(Slot* slots, std::uint32_t mask, const Slot& item) {
        std::uint32_t slot = item.hash & mask;
        while (slots[slot].entry != nullptr) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = item;
    }

    bool Grow() {
        const std::uint32_t capacity = Capacity() == 0 ? kFirstCapacity : Capacity() * 2;
        Slot* slots = new (std::nothrow) Slot[capacity];
        if (slots == nullptr) {
            return false;
        }
        std::memset(slots, 0, sizeof(Slot) * capacity);
        for (std::uint32_t i = 0; i < Capacity(); ++i) {
            if (m_slots[i].entry != nullptr) {
                Place(slots, capacity - 1, m_slots[i]);
            }
        }
        delete[] m_slots;
        m_slots = slots;
        m_mask = capacity - 1;
        return true;
    }

    Slot* m_slots = nullptr;
    std::uint32_t m_mask = 0;
    std::uint32_t m_count = 0;
};

}  // namespace AVPluginManager

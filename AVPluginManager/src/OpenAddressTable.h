// A set of pointers found by a key they carry: open addressing with linear
// probing, a power-of-two number of slots, grown by doubling before it is
// fuller than Traits allow. The table never owns, reads or frees what its
// pointers point to except through Traits::KeyOf. Growth uses nothrow
// allocation; a failed growth leaves the table as it was. Removal moves
// later members of a probe run back, so no slot is ever marked deleted.
//
// Traits give:
//   using Item = T*;                 the pointers held (never null)
//   using Key = K;                   what they are found by
//   static K KeyOf(Item)             (or const K&)
//   static std::uint32_t Hash(const K&)
//   static bool Same(const K&, const K&)
//   static constexpr bool kKeepsHash: each slot keeps its member's hash, so
//     that probing and growing compare and move slots without reading the
//     members (worth it when KeyOf reads memory that lies all over the heap)
//   static constexpr std::uint32_t kFullQuarters: at most this many quarters
//     of the slots are in use
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

namespace AVPluginManager {

template <typename Item, bool keepsHash>
struct OpenAddressSlot {
    Item item;  // null: the slot is free
};

template <typename Item>
struct OpenAddressSlot<Item, true> {
    Item item;  // null: the slot is free
    std::uint32_t hash;
};

template <typename Traits>
class OpenAddressTable {
public:
    using Item = typename Traits::Item;
    using Key = typename Traits::Key;

    OpenAddressTable() = default;
    ~OpenAddressTable() { delete[] m_slots; }

    OpenAddressTable(const OpenAddressTable&) = delete;
    OpenAddressTable& operator=(const OpenAddressTable&) = delete;

    std::uint32_t Count() const { return m_count; }
    std::uint32_t Capacity() const { return m_slots == nullptr ? 0 : m_mask + 1; }

    // The member whose key is key, or null. Only keys are compared.
    Item Find(const Key& key) const {
        const std::uint32_t slot = FindSlot(key, Traits::Hash(key));
        return slot == kNone ? nullptr : m_slots[slot].item;
    }

    // Adds item, whose key no member carries yet. False only when the table
    // had to grow and there was no memory; nothing changed then.
    bool Add(Item item) {
        if ((m_count + 1) * 4 > Capacity() * Traits::kFullQuarters && !Grow()) {
            return false;
        }
        Slot slot{};
        slot.item = item;
        SetHash(&slot, Traits::Hash(Traits::KeyOf(item)));
        Place(m_slots, m_mask, slot);
        ++m_count;
        return true;
    }

    // Takes the member whose key is key out and hands it back; null when
    // there is none. The table keeps its size.
    Item Remove(const Key& key) {
        const std::uint32_t slot = FindSlot(key, Traits::Hash(key));
        if (slot == kNone) {
            return nullptr;
        }
        Item item = m_slots[slot].item;
        RemoveAt(slot);
        --m_count;
        return item;
    }

    // Makes room for count members, so that adding up to them cannot fail.
    // False when there is no memory; the table is as full as it was then.
    bool Reserve(std::uint32_t count) {
        while (static_cast<std::uint64_t>(count) * 4 > static_cast<std::uint64_t>(Capacity()) * Traits::kFullQuarters) {
            if (!Grow()) {
                return false;
            }
        }
        return true;
    }

    // Forgets every member and gives the slots back.
    void Clear() {
        delete[] m_slots;
        m_slots = nullptr;
        m_mask = 0;
        m_count = 0;
    }

private:
    using Slot = OpenAddressSlot<Item, Traits::kKeepsHash>;

    static constexpr std::uint32_t kFirstCapacity = 8;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    static_assert(Traits::kFullQuarters >= 1 && Traits::kFullQuarters <= 3, "a table needs a free slot to end a probe");

    static void SetHash(Slot* slot, std::uint32_t hash) {
        if constexpr (Traits::kKeepsHash) {
            slot->hash = hash;
        } else {
            (void)slot;
            (void)hash;
        }
    }

    static std::uint32_t HashOf(const Slot& slot) {
        if constexpr (Traits::kKeepsHash) {
            return slot.hash;
        } else {
            return Traits::Hash(Traits::KeyOf(slot.item));
        }
    }

    static bool Holds(const Slot& slot, const Key& key, std::uint32_t hash) {
        if constexpr (Traits::kKeepsHash) {
            return slot.hash == hash && Traits::Same(Traits::KeyOf(slot.item), key);
        } else {
            (void)hash;
            return Traits::Same(Traits::KeyOf(slot.item), key);
        }
    }

    std::uint32_t FindSlot(const Key& key, std::uint32_t hash) const {
        if (m_count == 0) {
            return kNone;
        }
        for (std::uint32_t slot = hash & m_mask;; slot = (slot + 1) & m_mask) {
            if (m_slots[slot].item == nullptr) {
                return kNone;
            }
            if (Holds(m_slots[slot], key, hash)) {
                return slot;
            }
        }
    }

    static void Place(Slot* slots, std::uint32_t mask, const Slot& item) {
        std::uint32_t slot = HashOf(item) & mask;
        while (slots[slot].item != nullptr) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = item;
    }

    // Empties a slot and moves later members of its probe run back, so
    // every member stays reachable from its home slot.
    void RemoveAt(std::uint32_t hole) {
        for (std::uint32_t next = (hole + 1) & m_mask; m_slots[next].item != nullptr; next = (next + 1) & m_mask) {
            const std::uint32_t home = HashOf(m_slots[next]) & m_mask;
            // The member at next may fill the hole unless its home lies
            // cyclically after the hole and at or before next.
            const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (!stays) {
                m_slots[hole] = m_slots[next];
                hole = next;
            }
        }
        m_slots[hole].item = nullptr;
    }

    bool Grow() {
        const std::uint32_t capacity = Capacity() == 0 ? kFirstCapacity : Capacity() * 2;
        if (capacity == 0) {
            return false;  // doubled past what 32 bits count
        }
        Slot* slots = new (std::nothrow) Slot[capacity];
        if (slots == nullptr) {
            return false;
        }
        std::memset(static_cast<void*>(slots), 0, sizeof(Slot) * capacity);
        for (std::uint32_t i = 0; i < Capacity(); ++i) {
            if (m_slots[i].item != nullptr) {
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

// The registry's index by plugin identifier: for each identifier, the first
// record in registry order that carries it. Later records with the same
// identifier are never added, so a lookup gives what a walk from the front
// would give, in constant time at any registry size.
//
// An open-addressing table (OpenAddressTable.h), at most three quarters
// full. Each slot keeps the identifier's hash beside the record pointer, so
// probing and growing compare and move slots without reading the records,
// which lie all over the heap. The table does not own the records; a failed
// growth leaves it as it was.
#pragma once

#include <cstdint>
#include <cstring>

#include "FrameworkSdk/CFrameUnknown.h"
#include "OpenAddressTable.h"
#include "describe/PluginRecords.h"

namespace AVPluginManager {

class RegistryIndex {
public:
    // The first record added with this identifier, or null.
    PluginEntry* Find(const GUID& id) const { return m_table.Find(id); }

    // Indexes entry unless its identifier is indexed already, which is then
    // left as it is. False only when there is no memory; nothing changed then.
    bool Add(PluginEntry* entry) {
        if (Find(entry->info.desc.guid) != nullptr) {
            return true;
        }
        return m_table.Add(entry);
    }

    // Forgets every record and gives the table back.
    void Clear() { m_table.Clear(); }

private:
    struct ById {
        using Item = PluginEntry*;
        using Key = GUID;
        static constexpr bool kKeepsHash = true;
        static constexpr std::uint32_t kFullQuarters = 3;

        static const GUID& KeyOf(Item entry) { return entry->info.desc.guid; }
        static bool Same(const GUID& a, const GUID& b) { return FRAMEWORKSDK::SameGuid(a, b); }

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
    };

    OpenAddressTable<ById> m_table;
};

}  // namespace AVPluginManager

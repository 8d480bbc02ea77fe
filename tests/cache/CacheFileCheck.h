// What a reader of the cache file checks before it trusts a single field:
// the magic word, the version, this build's architecture, the length the
// file records, the producer's versions and the CRC-32 over everything
// before the trailer. Shared by
// the tests and the reader process, which see the file as any reader does.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace cache_tests {

inline DWORD CacheCrc32(const unsigned char* data, size_t size) {
    DWORD crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

inline bool CacheBytesValid(const unsigned char* data, size_t size) {
    if (size < 36) {
        return false;
    }
    DWORD header[8];
    std::memcpy(header, data, sizeof header);
    DWORD stored = 0;
    std::memcpy(&stored, data + size - 4, 4);
#if defined(_WIN64)
    const DWORD machine = 0x8664;
#else
    const DWORD machine = 0x014C;
#endif
    // Version 2 names its producer: the manager's version and the record checks' version.
    return header[0] == 0x43505641 && header[1] == 2 && header[2] == machine && header[4] == size &&
           header[5] != 0 && header[6] != 0 && header[7] == 0 && CacheCrc32(data, size - 4) == stored;
}

}  // namespace cache_tests

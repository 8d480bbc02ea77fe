// A second process that reads a cache file again and again while a host
// rewrites it, as a reader of the format would: the whole file at once,
// opened as the manager opens it, then its header, length and checksum.
//   cache_reader.exe <cache file> <stop file> <versions>
// Exit code 0: it read that many different valid versions of the file, and
// no read was invalid; 1: a read was not a valid file (said on stderr);
// 2: the stop file appeared first; 3: wrong arguments.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "CacheFileCheck.h"

namespace {

enum class Read { Valid, Invalid, NotOpened };

// One read of the whole file; *checksum is its trailer when it is valid.
Read ReadOnce(const wchar_t* path, DWORD* checksum, DWORD* bytes) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Read::NotOpened;  // between a replace's steps, or held by a writer that shares nothing
    }
    Read result = Read::Invalid;
    LARGE_INTEGER length;
    *bytes = 0;
    if (GetFileSizeEx(file, &length) && length.QuadPart < 64 * 1024 * 1024) {
        DWORD size = static_cast<DWORD>(length.QuadPart);
        std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size > 0 ? size : 1]);
        DWORD read = 0;
        *bytes = size;
        if (!data) {
            result = Read::NotOpened;
        } else if (ReadFile(file, data.get(), size, &read, nullptr) && read == size &&
            cache_tests::CacheBytesValid(data.get(), size)) {
            std::memcpy(checksum, data.get() + size - 4, 4);
            result = Read::Valid;
        }
    }
    CloseHandle(file);
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 3;
    }
    const wchar_t* path = argv[1];
    const wchar_t* stop = argv[2];
    long wanted = std::wcstol(argv[3], nullptr, 10);
    long versions = 0, reads = 0;
    DWORD last = 0;
    while (versions < wanted) {
        if (GetFileAttributesW(stop) != INVALID_FILE_ATTRIBUTES) {
            std::fprintf(stderr, "stopped after %ld reads and %ld versions\n", reads, versions);
            return 2;
        }
        DWORD checksum = 0, bytes = 0;
        Read read = ReadOnce(path, &checksum, &bytes);
        if (read == Read::Invalid) {
            std::fprintf(stderr, "read %ld: %lu bytes, not a valid cache file\n", reads, static_cast<unsigned long>(bytes));
            return 1;
        }
        if (read == Read::Valid) {
            ++reads;
            if (reads == 1 || checksum != last) {
                ++versions;
                last = checksum;
            }
        }
    }
    return 0;
}

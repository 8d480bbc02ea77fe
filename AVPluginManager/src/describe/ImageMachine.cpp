/*
 * Finds an image's machine from its headers alone, following the DOS header to the NT signature
 * and the file header behind it, without loading the module.
 */
#include "BaseLib/WHandle.h"
#include "describe/DescribeModule.h"

namespace AVPluginManager {

namespace {

// ReadFile succeeds with fewer bytes at the end of a file, so a short read has to count as
// failure.
bool ReadAt(HANDLE file, LONG offset, void* buffer, DWORD size) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD read = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, buffer, size, &read, nullptr) &&
           read == size;
}

}  // namespace

DWORD ImageMachine(const WCHAR* path) {
    WBASELIB::WFileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.Valid()) {
        return 0;
    }
    IMAGE_DOS_HEADER dos;
    if (!ReadAt(file.Get(), 0, &dos, sizeof(dos)) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) {
        return 0;
    }
    DWORD signature = 0;
    IMAGE_FILE_HEADER header;
    // With e_lfanew 128, the signature is read at 128 and the file header at 132.
    if (!ReadAt(file.Get(), dos.e_lfanew, &signature, sizeof(signature)) || signature != IMAGE_NT_SIGNATURE ||
        !ReadAt(file.Get(), dos.e_lfanew + static_cast<LONG>(sizeof(signature)), &header, sizeof(header))) {
        return 0;
    }
    return header.Machine;
}

}  // namespace AVPluginManager

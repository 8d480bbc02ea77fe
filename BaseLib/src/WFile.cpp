#include "BaseLib/WFile.h"

#include <cwchar>
#include <new>

namespace WBASELIB {

namespace {

// Widens high before shifting, since a 32-bit shift of a DWORD is undefined: high 1 and low 5 give
// 4294967301.
ULONGLONG Join(DWORD high, DWORD low) { return (static_cast<ULONGLONG>(high) << 32) | low; }

// How long a replace waits for the old file to be let go of.
constexpr ULONGLONG kReplaceWaitMs = 200;

// Puts from in place of to in one step. Under Wine a file that any handle
// holds open cannot be replaced, however it was shared: a reader of it, or
// another writer whose rename has just put it there, refuses the rename for
// a moment, so a refusal is tried again for a bounded while.
DWORD MoveOver(const WCHAR* from, const WCHAR* to) {
    const ULONGLONG until = GetTickCount64() + kReplaceWaitMs;
    for (;;) {
        if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return ERROR_SUCCESS;
        }
        DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || GetTickCount64() >= until) {
            return error;
        }
        Sleep(1);
    }
}

// Reads from the handle's current position, so file must be freshly opened; the caller still
// closes it. On any failure the outputs stay null and 0.
DWORD ReadOpenFile(HANDLE file, DWORD maxBytes, unsigned char** data, DWORD* size) {
    *data = nullptr;
    *size = 0;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length)) {
        return GetLastError();
    }
    // Compared in 64 bits before the cast below, which would otherwise cut a size over 4 GB to a
    // small number.
    if (length.QuadPart > static_cast<LONGLONG>(maxBytes)) {
        return ERROR_FILE_TOO_LARGE;
    }
    DWORD bytes = static_cast<DWORD>(length.QuadPart);
    if (bytes == 0) {
        return ERROR_SUCCESS;
    }
    unsigned char* block = new (std::nothrow) unsigned char[bytes];
    if (block == nullptr) {
        return ERROR_OUTOFMEMORY;
    }
    DWORD read = 0;
    if (!ReadFile(file, block, bytes, &read, nullptr)) {
        DWORD error = GetLastError();
        delete[] block;
        return error;
    }
    *data = block;
    *size = read;
    return ERROR_SUCCESS;
}

}  // namespace

bool GetFileIdentity(const WCHAR* path, FileIdentity* identity) {
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &attributes)) {
        return false;
    }
    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // The attribute call succeeded, so the error for a directory has to be set by hand.
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    identity->size = Join(attributes.nFileSizeHigh, attributes.nFileSizeLow);
    identity->lastWrite = Join(attributes.ftLastWriteTime.dwHighDateTime, attributes.ftLastWriteTime.dwLowDateTime);
    return true;
}

DWORD ReadWholeFile(const WCHAR* path, DWORD maxBytes, unsigned char** data, DWORD* size) {
    *data = nullptr;
    *size = 0;
    // Shares everything, so this read does not stop others from writing, renaming or deleting the
    // file while it is open.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    DWORD result = ReadOpenFile(file, maxBytes, data, size);
    CloseHandle(file);
    return result;
}

DWORD ReplaceFileWith(const WCHAR* path, const WCHAR* tempPath, const void* data, DWORD size, bool flush) {
    HANDLE file = CreateFileW(tempPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    DWORD written = 0;
    DWORD result = ERROR_SUCCESS;
    if (!WriteFile(file, data, size, &written, nullptr)) {
        result = GetLastError();
    } else if (written != size) {
        result = ERROR_DISK_FULL;
    } else if (flush && !FlushFileBuffers(file)) {
        result = GetLastError();
    }
    CloseHandle(file);
    if (result == ERROR_SUCCESS) {
        result = MoveOver(tempPath, path);
    }
    if (result != ERROR_SUCCESS) {
        DeleteFileW(tempPath);
    }
    return result;
}

DWORD FlushFileAt(const WCHAR* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    DWORD result = FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    return result;
}

ULONGLONG CurrentFileTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void DescribeSystemError(DWORD error, WCHAR* buffer, DWORD capacity) {
    if (capacity == 0) {
        return;
    }
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  buffer, capacity, nullptr);
    while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r' || buffer[length - 1] == L' ' ||
                          buffer[length - 1] == L'.')) {
        --length;
    }
    if (length == 0) {
        // "error " and the number, as far as it fits.
        WCHAR digits[12];
        // Digits come out lowest first, so 123 is stored as 3, 2, 1 and read backwards below. A
        // DWORD has at most 10 digits.
        int count = 0;
        do {
            digits[count++] = static_cast<WCHAR>(L'0' + error % 10);
            error /= 10;
        } while (error != 0);
        const WCHAR prefix[] = L"error ";
        // One unit stays free for the terminator: with capacity 8, error 123 gives "error 1".
        for (const WCHAR* unit = prefix; *unit != L'\0' && length + 1 < capacity; ++unit) {
            buffer[length++] = *unit;
        }
        while (count > 0 && length + 1 < capacity) {
            buffer[length++] = digits[--count];
        }
    }
    buffer[length] = L'\0';
}

DWORD WMarkFile::Open(const WCHAR* path) {
    Close();
    std::size_t units = std::wcslen(path) + 1;
    if (units > MAX_PATH) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    // Shared for reading and deleting only: no second owner can open it, and
    // a host may still remove the folder it lies in.
    m_file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    std::wmemcpy(m_path, path, units);
    return ERROR_SUCCESS;
}

DWORD WMarkFile::Write(const void* data, DWORD size) {
    if (m_file == INVALID_HANDLE_VALUE) {
        return ERROR_INVALID_HANDLE;
    }
    LARGE_INTEGER start = {};
    DWORD written = 0;
    // Not flushed: a process that dies leaves what it wrote to the system,
    // which is all a mark has to survive (a power cut proves nothing of a module).
    if (!SetFilePointerEx(m_file, start, nullptr, FILE_BEGIN) ||
        (size != 0 && !WriteFile(m_file, data, size, &written, nullptr)) || !SetEndOfFile(m_file)) {
        return GetLastError();
    }
    return written == size ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

void WMarkFile::Close() {
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
        DeleteFileW(m_path);
    }
    m_path[0] = L'\0';
}

DWORD TakeAbandonedMark(const WCHAR* path, DWORD maxBytes, unsigned char** data, DWORD* size) {
    *data = nullptr;
    *size = 0;
    // No sharing at all: a live owner's handle makes this fail.
    HANDLE file = CreateFileW(path, GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    DWORD result = ReadOpenFile(file, maxBytes, data, size);
    CloseHandle(file);
    // A mark that is too large is deleted as well, though its content is not returned; after other
    // read errors it stays for a later try.
    if (result == ERROR_SUCCESS || result == ERROR_FILE_TOO_LARGE) {
        DeleteFileW(path);
    }
    return result;
}

}  // namespace WBASELIB

// Whole-file reads, replacing writes and a file's identity: what a file the
// module keeps for its host needs of the file system. Results are the
// platform's error codes (ERROR_SUCCESS when all went well); nothing throws.
#pragma once

#include <windows.h>

namespace WBASELIB {

// What tells one version of a file from another without reading it.
struct FileIdentity {
    ULONGLONG size = 0;
    ULONGLONG lastWrite = 0;  // FILETIME as one number
};

// Whether two identities are of one version of a file.
inline bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.size == b.size && a.lastWrite == b.lastWrite;
}

// The identity of the file at path; false for a directory or a file that
// cannot be asked (GetLastError tells why).
bool GetFileIdentity(const WCHAR* path, FileIdentity* identity);

// The time now, as a file's times are kept (a FILETIME as one number).
ULONGLONG CurrentFileTime();

// Reads the whole file at path into a new[] block of its size (*data, owned
// by the caller; null for an empty file). ERROR_FILE_TOO_LARGE above
// maxBytes, ERROR_OUTOFMEMORY when the block cannot be had.
DWORD ReadWholeFile(const WCHAR* path, DWORD maxBytes, unsigned char** data, DWORD* size);

// Writes data to tempPath (a file in path's folder), flushes it and puts it
// in place of path in one step, so a reader sees the old file or the new one
// whole. An old file held open elsewhere at that moment is waited for a
// little (under Wine an open file cannot be replaced). The temporary file is
// gone afterwards either way. Without flush the data is left to the system
// to write: a reader and a process that ends still see the new file whole,
// and only a system that goes down before it is written may leave it damaged.
DWORD ReplaceFileWith(const WCHAR* path, const WCHAR* tempPath, const void* data, DWORD size, bool flush = true);
// Has the system write what it holds of the file at path to disk.
DWORD FlushFileAt(const WCHAR* path);

// The system's message for error, one line without its end, in buffer;
// the number alone when the system has none.
void DescribeSystemError(DWORD error, WCHAR* buffer, DWORD capacity);

// A small file held open, shared for reading and deleting only, whose content is
// rewritten in one call (in the system's hands once written, so it outlives
// its process however that ends); deleted when closed. While its owner
// lives, nobody can delete or replace it, which tells a mark of a live
// process from that of one that died.
class WMarkFile {
public:
    WMarkFile() = default;
    ~WMarkFile() { Close(); }

    WMarkFile(const WMarkFile&) = delete;
    WMarkFile& operator=(const WMarkFile&) = delete;

    DWORD Open(const WCHAR* path);
    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    // Replaces the content with data (size 0 empties it).
    DWORD Write(const void* data, DWORD size);
    // Closes and deletes the file.
    void Close();

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    WCHAR m_path[MAX_PATH] = {};  // in place: a mark may outlive what allocated it
};

// Opens a mark that no live owner holds, reads it whole (up to maxBytes) and
// deletes it. ERROR_SHARING_VIOLATION while its owner still holds it.
DWORD TakeAbandonedMark(const WCHAR* path, DWORD maxBytes, unsigned char** data, DWORD* size);

}  // namespace WBASELIB

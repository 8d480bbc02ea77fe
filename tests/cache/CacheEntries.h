// The entries of a cache file, read as a reader of the format reads them:
// the header, length and checksum first (CacheFileCheck.h), then every
// module field by field, each length bounded by what is left. For tests
// that look at what a write left for the next reader.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace cache_tests {

struct CacheEntry {
    std::wstring path;
    ULONGLONG size = 0;
    ULONGLONG lastWrite = 0;
    DWORD state = 0;          // 1 registered, 3 refused, 4 crashed, 5 hung, 6 suspect
    HRESULT detail = S_OK;
    DWORD records = 0;
    DWORD verdictFlags = 0;
    ULONGLONG verdictTime = 0;  // a FILETIME; 0: unknown
    std::wstring sentence;
};

struct CacheContent {
    bool valid = false;   // the header, length and checksum are right and every module reads whole
    std::string fault;    // why not, when not
    std::vector<CacheEntry> entries;
};

CacheContent ReadCacheEntries(const std::string& bytes);
CacheContent ReadCacheEntriesOf(const std::wstring& cacheFile);

// The entry of path (compared as the file system compares names), or null.
const CacheEntry* EntryOf(const CacheContent& content, const std::wstring& path);
// Each path held by more than one entry, as the file system compares names:
// a file that holds one is refused whole by the next reader.
std::vector<std::wstring> PathsHeldTwice(const CacheContent& content);

}  // namespace cache_tests

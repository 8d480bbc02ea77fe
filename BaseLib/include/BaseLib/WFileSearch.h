// The owner of one directory search (FindFirstFileW / FindNextFileW), so that
// every way out of a scan closes its find handle.
#pragma once

#include <windows.h>

namespace WBASELIB {

class WFileSearch {
public:
    WFileSearch() = default;
    ~WFileSearch();

    WFileSearch(const WFileSearch&) = delete;
    WFileSearch& operator=(const WFileSearch&) = delete;

    // Starts a search and fills the first entry; false when the search cannot start.
    bool Start(const WCHAR* pattern, WIN32_FIND_DATAW* entry);
    // Fills the next entry; false at the end.
    bool Next(WIN32_FIND_DATAW* entry);
    void Close();

private:
    HANDLE m_find = INVALID_HANDLE_VALUE;
};

}  // namespace WBASELIB

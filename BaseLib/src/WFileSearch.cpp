/*
 * Walks a folder with the Win32 find calls through one owned search handle; Start ends any earlier
 * search, and Next returns false while no search is open.
 */
#include "BaseLib/WFileSearch.h"

namespace WBASELIB {

WFileSearch::~WFileSearch() { Close(); }

bool WFileSearch::Start(const WCHAR* pattern, WIN32_FIND_DATAW* entry) {
    Close();
    m_find = FindFirstFileW(pattern, entry);
    return m_find != INVALID_HANDLE_VALUE;
}

bool WFileSearch::Next(WIN32_FIND_DATAW* entry) {
    return m_find != INVALID_HANDLE_VALUE && FindNextFileW(m_find, entry) != FALSE;
}

void WFileSearch::Close() {
    if (m_find != INVALID_HANDLE_VALUE) {
        FindClose(m_find);
        m_find = INVALID_HANDLE_VALUE;
    }
}

}  // namespace WBASELIB

#include "BaseLib/WCurrentDirectoryScope.h"

#include <new>

namespace WBASELIB {

WCurrentDirectoryScope::WCurrentDirectoryScope() {
    m_inline[0] = L'\0';
    DWORD length = GetCurrentDirectoryW(MAX_PATH, m_inline);
    if (length != 0 && length < MAX_PATH) {
        m_saved = m_inline;
        return;
    }
    // Too long for the fixed buffer: length is the size needed, terminator
    // included. Another thread may change it meanwhile, so try a few times.
    for (int attempt = 0; attempt < 3 && length != 0; ++attempt) {
        WCHAR* buffer = new (std::nothrow) WCHAR[length];
        if (buffer == nullptr) {
            return;
        }
        DWORD written = GetCurrentDirectoryW(length, buffer);
        if (written != 0 && written < length) {
            m_heap = buffer;
            m_saved = buffer;
            return;
        }
        delete[] buffer;
        length = written;
    }
}

WCurrentDirectoryScope::~WCurrentDirectoryScope() {
    if (m_saved != nullptr) {
        SetCurrentDirectoryW(m_saved);
    }
    delete[] m_heap;
}

bool WCurrentDirectoryScope::Enter(const WCHAR* dir) { return SetCurrentDirectoryW(dir) != FALSE; }

}  // namespace WBASELIB

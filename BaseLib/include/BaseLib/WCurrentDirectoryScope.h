// Saves the process's current directory, lets a scan make another one current,
// and restores the saved one when the scope ends, on every way out.
#pragma once

#include <windows.h>

namespace WBASELIB {

class WCurrentDirectoryScope {
public:
    // Saves the current directory; one longer than MAX_PATH is held on the heap.
    WCurrentDirectoryScope();
    ~WCurrentDirectoryScope();

    WCurrentDirectoryScope(const WCurrentDirectoryScope&) = delete;
    WCurrentDirectoryScope& operator=(const WCurrentDirectoryScope&) = delete;

    // False when the directory could not be saved (and so will not be restored).
    bool Saved() const { return m_saved != nullptr; }

    // Makes dir current; false when the platform refused.
    bool Enter(const WCHAR* dir);

private:
    WCHAR m_inline[MAX_PATH];
    WCHAR* m_heap = nullptr;
    const WCHAR* m_saved = nullptr;
};

}  // namespace WBASELIB

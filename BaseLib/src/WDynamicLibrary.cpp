/*
 * Holds one module at a time: loading releases the previous one first, and destruction releases
 * the last.
 */
#include "BaseLib/WDynamicLibrary.h"

namespace WBASELIB {

WDynamicLibrary::~WDynamicLibrary() { Free(); }

int WDynamicLibrary::Load(const WCHAR* path) {
    // A null path returns before Free, so a module already held stays loaded.
    if (path == nullptr) {
        return 0;
    }
    Free();
    m_module = LoadLibraryW(path);
    return m_module != nullptr ? 1 : 0;
}

FARPROC WDynamicLibrary::GetFunction(const char* name) const {
    if (m_module == nullptr) {
        return nullptr;
    }
    return GetProcAddress(m_module, name);
}

void WDynamicLibrary::Free() {
    if (m_module != nullptr) {
        FreeLibrary(m_module);
        m_module = nullptr;
    }
}

}  // namespace WBASELIB

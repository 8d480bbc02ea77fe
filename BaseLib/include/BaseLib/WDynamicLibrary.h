// The owner of at most one loaded module and the lookup of its exports.
#pragma once

#include <windows.h>

namespace WBASELIB {

class WDynamicLibrary {
public:
    WDynamicLibrary() = default;
    virtual ~WDynamicLibrary();

    WDynamicLibrary(const WDynamicLibrary&) = delete;
    WDynamicLibrary& operator=(const WDynamicLibrary&) = delete;

    // Loads path with LoadLibraryW; 1 when a module was loaded, else 0.
    // After a failed load GetLastError() still tells why: nothing runs after
    // the loader call. A module held before is given back first.
    int Load(const WCHAR* path);

    // The export's address, or null when no module is held or it lacks the export.
    FARPROC GetFunction(const char* name) const;

    // GetFunction converted to the function type the caller expects.
    template <typename Function>
    Function GetFunctionAs(const char* name) const {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetFunction(name)));
    }

    // Gives the module back; does nothing when none is held.
    void Free();

    HMODULE Handle() const { return m_module; }

private:
    HMODULE m_module = nullptr;
};

}  // namespace WBASELIB

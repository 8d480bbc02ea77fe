// A function a module imports, answered by another for a while: the slot
// of the module's import table that the loader filled for it is pointed
// elsewhere and put back when the hook goes. For what a test cannot make the
// system do on demand (a process start refused under load), at the one place
// the module meets the system.
#pragma once

#include <windows.h>

namespace probe_tests {

class ImportHook {
public:
    // module's import of function from dll (its file name, any case) now reaches replacement.
    ImportHook(HMODULE module, const char* dll, const char* function, void* replacement);
    ~ImportHook();

    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    // Whether the module imports the function and its slot was pointed elsewhere.
    bool Installed() const { return m_slot != nullptr; }
    // What the slot held: the function the loader bound.
    void* Original() const { return m_original; }

private:
    void** m_slot = nullptr;
    void* m_original = nullptr;
};

// CreateProcessW of module refused with error for its next refusals calls,
// every call counted, while it lives.
class RefusedProcessStarts {
public:
    RefusedProcessStarts(HMODULE module, int refusals, DWORD error);
    ~RefusedProcessStarts();

    RefusedProcessStarts(const RefusedProcessStarts&) = delete;
    RefusedProcessStarts& operator=(const RefusedProcessStarts&) = delete;

    bool Installed() const { return m_hook.Installed(); }
    // The module's calls of CreateProcessW so far, refused ones included.
    int Calls() const;

private:
    ImportHook m_hook;
};

}  // namespace probe_tests

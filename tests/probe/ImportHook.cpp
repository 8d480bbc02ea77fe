#include "ImportHook.h"

#include <cstring>

namespace probe_tests {

namespace {

void** ImportSlot(HMODULE module, const char* dll, const char* function) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    if (module == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name != 0;
         ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0 || entry->OriginalFirstThunk == 0) {
            continue;
        }
        // The names' table beside the slots the loader filled, entry for entry.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

bool WriteSlot(void** slot, void* value) {
    DWORD was = 0;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &was)) return false;
    *slot = value;
    VirtualProtect(slot, sizeof(void*), was, &was);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof(void*));
    return true;
}

}  // namespace

ImportHook::ImportHook(HMODULE module, const char* dll, const char* function, void* replacement) {
    void** slot = ImportSlot(module, dll, function);
    if (slot == nullptr) return;
    void* original = *slot;
    if (WriteSlot(slot, replacement)) {
        m_slot = slot;
        m_original = original;
    }
}

ImportHook::~ImportHook() {
    if (m_slot != nullptr) WriteSlot(m_slot, m_original);
}

namespace {

using CreateProcessWFn = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                       LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// One refusing hook at a time: the scan runs on the test's thread.
CreateProcessWFn g_createProcess = nullptr;
volatile LONG g_calls = 0;
volatile LONG g_refusalsLeft = 0;
DWORD g_error = ERROR_SUCCESS;

BOOL WINAPI RefusingCreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                   LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags,
                                   LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                   LPPROCESS_INFORMATION information) {
    InterlockedIncrement(&g_calls);
    if (InterlockedDecrement(&g_refusalsLeft) >= 0) {
        SetLastError(g_error);
        return FALSE;
    }
    return g_createProcess(application, commandLine, processAttributes, threadAttributes, inherit, flags, environment,
                           directory, startup, information);
}

}  // namespace

RefusedProcessStarts::RefusedProcessStarts(HMODULE module, int refusals, DWORD error)
    : m_hook(module, "KERNEL32.dll", "CreateProcessW", reinterpret_cast<void*>(&RefusingCreateProcessW)) {
    g_createProcess = reinterpret_cast<CreateProcessWFn>(m_hook.Original());
    g_calls = 0;
    g_refusalsLeft = refusals;
    g_error = error;
}

RefusedProcessStarts::~RefusedProcessStarts() { g_refusalsLeft = 0; }

int RefusedProcessStarts::Calls() const { return static_cast<int>(g_calls); }

}  // namespace probe_tests

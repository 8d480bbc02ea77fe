#include "CrashMark.h"

#include <cstring>
#include <cwchar>

namespace AVPluginManager {

namespace {

constexpr WCHAR kDiedBefore = L'2';

}  // namespace

bool EncodeCrashMark(const WBASELIB::FileIdentity& identity, const WCHAR* path, bool diedBefore,
                     unsigned char* buffer, DWORD* size) {
    std::size_t units = std::wcslen(path) + 1;
    if (units > MAX_PATH) {
        return false;
    }
    std::memcpy(buffer, &identity, sizeof identity);
    std::memcpy(buffer + sizeof identity, path, units * sizeof(WCHAR));
    DWORD bytes = static_cast<DWORD>(sizeof identity + units * sizeof(WCHAR));
    if (diedBefore) {
        std::memcpy(buffer + bytes, &kDiedBefore, sizeof kDiedBefore);
        bytes += sizeof kDiedBefore;
    }
    *size = bytes;
    return true;
}

bool EntryFromCrashMark(const unsigned char* data, DWORD size, CachedModule* entry) {
    if (size <= sizeof entry->identity || (size - sizeof entry->identity) % sizeof(WCHAR) != 0) {
        return false;
    }
    DWORD units = (size - static_cast<DWORD>(sizeof entry->identity)) / sizeof(WCHAR);
    if (units > MAX_PATH + 1) {
        return false;
    }
    WCHAR text[MAX_PATH + 1];
    std::memcpy(text, data + sizeof entry->identity, units * sizeof(WCHAR));
    const WCHAR* end = std::wmemchr(text, L'\0', units);
    DWORD pathUnits = end != nullptr ? static_cast<DWORD>(end - text) : units;
    DWORD rest = end != nullptr ? units - pathUnits - 1 : 0;
    if (end == nullptr || pathUnits == 0 || pathUnits >= MAX_PATH || rest > 1 || (rest == 1 && end[1] != kDiedBefore)) {
        return false;
    }
    std::memcpy(&entry->identity, data, sizeof entry->identity);
    std::wmemcpy(entry->path, text, pathUnits + 1);
    entry->detail = E_ABORT;
    entry->verdictTime = WBASELIB::CurrentFileTime();
    if (rest == 1) {
        entry->state = CachedState::Crashed;
        std::wcscpy(entry->reason, L"The host ended twice while loading the module: it is held as crashed.");
    } else {
        entry->state = CachedState::Suspect;
        std::wcscpy(entry->reason, L"The host ended while loading the module: a suspect until probed or loaded again.");
    }
    return true;
}

}  // namespace AVPluginManager

/*
 * Encodes, names and recovers the marks that remember which module was loading when a host ended.
 * A running process opens a CrashMark and calls Name before a load, which encodes identity, path
 * and death flag into the held file. A later scan calls TakeCrashMarks, which finds marks by
 * pattern, decodes those it can take and appends them to the image as entries. Both directions
 * share one byte layout, and SidePath's names must keep matching the search pattern.
 */
#include "cache/CrashMark.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "BaseLib/WFileSearch.h"
#include "BaseLib/WFullPath.h"

namespace AVPluginManager {

namespace {

constexpr WCHAR kDiedBefore = L'2';
// Marks one process may hold open at once beside one cache file.
constexpr int kMarksPerProcess = 10;

// Digits come out lowest first and are then reversed. The do loop gives "0" for zero, and the
// largest DWORD needs ten digits and a terminator, so 12 units suffice.
void Decimal(DWORD value, WCHAR (&text)[12]) {
    WCHAR digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<WCHAR>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < count; ++i) {
        text[i] = digits[count - 1 - i];
    }
    text[count] = L'\0';
}

}  // namespace

bool EncodeCrashMark(const WBASELIB::FileIdentity& identity, const WCHAR* path, bool diedBefore,
                     unsigned char* buffer, DWORD* size) {
    // Counts the terminator, so the longest path accepted has 259 units; with the flag unit after
    // it the mark is then exactly kMarkMaxBytes.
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
    // An emptied mark has size 0 and stops here, which also keeps the subtraction from wrapping.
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
    // What follows the terminator, at most the one flag unit. For a path of 8 units with the flag,
    // units is 10 and rest is 10 - 8 - 1 = 1; without the flag it is 0.
    DWORD rest = end != nullptr ? units - pathUnits - 1 : 0;
    if (end == nullptr || pathUnits == 0 || pathUnits >= MAX_PATH || rest > 1 || (rest == 1 && end[1] != kDiedBefore)) {
        return false;
    }
    // The entry is filled only once all checks on the bytes have passed.
    std::memcpy(&entry->identity, data, sizeof entry->identity);
    std::wmemcpy(entry->path, text, pathUnits + 1);
    entry->detail = E_ABORT;
    entry->time = WBASELIB::CurrentFileTime();
    if (rest == 1) {
        entry->state = AVMODULE_CRASHED;
        return entry->SetSentence(L"The host ended twice while loading the module: it is held as crashed.");
    }
    entry->state = kModuleSuspect;
    return entry->SetSentence(L"The host ended while loading the module: a suspect until probed or loaded again.");
}

bool SidePath(const WCHAR* cacheFile, const WCHAR* suffix, PathBuffer* path) {
    WCHAR number[12];
    Decimal(GetCurrentProcessId(), number);
    // For process 1234 and suffix ".loading" this appends ".1234.loading", which the search for
    // ".*.loading" finds again.
    return path->Assign(cacheFile) && path->Append(L".") && path->Append(number) && path->Append(suffix);
}

void CrashMark::Open(const WCHAR* cacheFile) {
    // ".loading" first, then ".1.loading" and on while another mark of this
    // process holds the name.
    for (int serial = 0; serial < kMarksPerProcess && !m_file.IsOpen(); ++serial) {
        WCHAR suffix[16] = L".loading";
        if (serial != 0) {
            suffix[0] = L'.';
            suffix[1] = static_cast<WCHAR>(L'0' + serial);
            // Nine units: the eight of ".loading" and its terminator. The serial stays a single
            // digit because kMarksPerProcess is 10.
            std::wmemcpy(suffix + 2, L".loading", 9);
        }
        PathBuffer markPath;
        // Only a sharing violation moves on to the next serial; success and any other error both
        // end the search, so callers learn the outcome from IsOpen.
        if (!SidePath(cacheFile, suffix, &markPath) ||
            m_file.Open(markPath.Text()) != ERROR_SHARING_VIOLATION) {
            return;
        }
    }
}

bool CrashMark::Name(const WCHAR* path, const WBASELIB::FileIdentity& identity, bool diedBefore) {
    unsigned char mark[kMarkMaxBytes];
    DWORD size = 0;
    return m_file.IsOpen() && EncodeCrashMark(identity, path, diedBefore, mark, &size) &&
           m_file.Write(mark, size) == ERROR_SUCCESS;
}

bool TakeCrashMarks(const WCHAR* cacheFile, CacheImage* image) {
    PathBuffer pattern;
    WCHAR folder[MAX_PATH];
    if (!pattern.Assign(cacheFile) || !pattern.Append(L".*.loading") || !WBASELIB::FolderOf(cacheFile, folder)) {
        return false;
    }
    bool taken = false;
    WIN32_FIND_DATAW found;
    WBASELIB::WFileSearch search;
    for (bool more = search.Start(pattern.Text(), &found); more; more = search.Next(&found)) {
        PathBuffer markPath;
        if (!markPath.Assign(folder) || !markPath.Append(found.cFileName)) {
            continue;
        }
        unsigned char* bytes = nullptr;
        DWORD size = 0;
        // A mark whose owner lives is held open and cannot be taken.
        if (WBASELIB::TakeAbandonedMark(markPath.Text(), kMarkMaxBytes, &bytes, &size) != ERROR_SUCCESS) {
            continue;
        }
        std::unique_ptr<unsigned char[]> mark(bytes);
        // Set before decoding, so an emptied or undecodable mark also counts and ScanCache::Read
        // marks the cache dirty.
        taken = true;
        std::unique_ptr<CachedModule> crashed(new (std::nothrow) CachedModule());
        if (!crashed || !EntryFromCrashMark(mark.get(), size, crashed.get())) {
            continue;  // emptied: the owner ended between loads; or not a mark at all
        }
        if (image->Append(crashed.get())) {
            crashed.release();
        }
    }
    return taken;
}

}  // namespace AVPluginManager

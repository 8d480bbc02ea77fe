#include "cache/CrashMark.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "BaseLib/WFileSearch.h"
#include "BaseLib/WFullPath.h"

namespace AVPluginManager {

namespace {

constexpr DWORD kMarkMaxBytes = sizeof(WBASELIB::FileIdentity) + MAX_PATH * sizeof(WCHAR);
// Marks one process may hold open at once beside one cache file.
constexpr int kMarksPerProcess = 10;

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

bool SidePath(const WCHAR* cacheFile, const WCHAR* suffix, PathBuffer* path) {
    WCHAR number[12];
    Decimal(GetCurrentProcessId(), number);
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
            std::wmemcpy(suffix + 2, L".loading", 9);
        }
        PathBuffer markPath;
        if (!SidePath(cacheFile, suffix, &markPath) ||
            m_file.Open(markPath.Text()) != ERROR_SHARING_VIOLATION) {
            return;
        }
    }
}

bool CrashMark::Name(const WCHAR* path, const WBASELIB::FileIdentity& identity) {
    if (!m_file.IsOpen()) {
        return false;
    }
    unsigned char mark[kMarkMaxBytes];
    std::size_t units = std::wcslen(path) + 1;
    if (units > MAX_PATH) {
        return false;
    }
    std::memcpy(mark, &identity, sizeof identity);
    std::memcpy(mark + sizeof identity, path, units * sizeof(WCHAR));
    return m_file.Write(mark, static_cast<DWORD>(sizeof identity + units * sizeof(WCHAR))) == ERROR_SUCCESS;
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
        taken = true;
        std::unique_ptr<CachedModule> crashed(new (std::nothrow) CachedModule());
        DWORD pathBytes = size > sizeof(WBASELIB::FileIdentity) ? size - sizeof(WBASELIB::FileIdentity) : 0;
        if (!crashed || pathBytes < 2 * sizeof(WCHAR) || pathBytes > MAX_PATH * sizeof(WCHAR) ||
            pathBytes % sizeof(WCHAR) != 0) {
            continue;  // emptied: the owner ended between loads; or not a mark at all
        }
        std::memcpy(&crashed->identity, mark.get(), sizeof crashed->identity);
        std::memcpy(crashed->path, mark.get() + sizeof crashed->identity, pathBytes);
        crashed->path[MAX_PATH - 1] = L'\0';
        crashed->state = CachedState::Crashed;
        crashed->detail = E_ABORT;
        if (image->Append(crashed.get())) {
            crashed.release();
        }
    }
    return taken;
}

}  // namespace AVPluginManager

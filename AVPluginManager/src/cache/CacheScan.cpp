#include "cache/CacheScan.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "ModuleLog.h"
#include "cache/OtherRoots.h"

namespace AVPluginManager {

namespace {

// Every write of this process gets a temporary file of its own, so two
// managers writing one cache file at once never open the same name: one of
// their files wins whole. ".<process>.<write, in hex>.tmp" is at most 24
// units, the room a cache path leaves (kMaxCacheFileUnits).
std::atomic<unsigned> g_writes{0};

bool TemporaryPath(const WCHAR* cacheFile, PathBuffer* path) {
    WCHAR suffix[16];
    _snwprintf(suffix, sizeof suffix / sizeof suffix[0], L".%x.tmp", ++g_writes);
    suffix[sizeof suffix / sizeof suffix[0] - 1] = L'\0';
    return SidePath(cacheFile, suffix, path);
}

template <std::size_t N>
void LogSystemError(const WCHAR (&line)[N], const WCHAR* cacheFile, DWORD error) {
    WCHAR message[160];
    WBASELIB::DescribeSystemError(error, message, sizeof message / sizeof message[0]);
    LogLine(line, cacheFile, message);
}

}  // namespace

void ScanCache::Read() {
    m_dirty = TakeCrashMarks(m_cacheFile, &m_image);
    unsigned char* bytes = nullptr;
    DWORD size = 0;
    DWORD error = WBASELIB::ReadWholeFile(m_cacheFile, kCacheMaxBytes, &bytes, &size);
    std::unique_ptr<unsigned char[]> file(bytes);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        m_dirty = true;  // a missing file is an empty cache
        return;
    }
    if (error == ERROR_FILE_TOO_LARGE) {
        LogLine(LogLines::kCacheInvalid, m_cacheFile, L"the file is larger than a cache can be");
        m_ignored = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        m_dirty = true;
        return;
    }
    if (error != ERROR_SUCCESS) {
        // Told at the end in one line: when the file cannot be written
        // either, that line says why.
        m_readError = error;
        m_dirty = true;
        return;
    }
    CacheImage read;
    CacheFault fault = read.Parse(file.get(), size);
    if (fault != CacheFault::None) {
        LogLine(LogLines::kCacheInvalid, m_cacheFile, CacheFaultText(fault));
        m_dirty = true;
        m_ignored = fault == CacheFault::NoMemory            ? E_OUTOFMEMORY
                    : fault == CacheFault::OtherArchitecture ? HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)
                    : fault == CacheFault::BadVersion        ? HRESULT_FROM_WIN32(ERROR_REVISION_MISMATCH)
                                                             : HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    } else {
        m_read = true;
    }
    // Each crash mark stands in place of its module's entry.
    int marked = m_image.Count();
    for (int i = 0; i < read.Count(); ++i) {
        const CachedModule* entry = read.At(i);
        bool superseded = false;
        for (int m = 0; m < marked && !superseded; ++m) {
            superseded = SamePath(m_image.At(m)->path, entry->path);
        }
        if (superseded) {
            continue;
        }
        std::unique_ptr<CachedModule> copy(new (std::nothrow) CachedModule());
        if (!copy) {
            m_dirty = true;
            continue;
        }
        if (!CopyEntry(*entry, copy.get())) {
            m_dirty = true;
            continue;
        }
        if (m_image.Append(copy.get())) {
            copy.release();
        } else {
            m_dirty = true;
        }
    }
}

const CachedModule* ScanCache::Current(const WCHAR* path, const WBASELIB::FileIdentity& identity) {
    const CachedModule* cached = m_image.Find(path);
    if (cached == nullptr || !WBASELIB::SameIdentity(cached->identity, identity)) {
        return nullptr;  // none, or the file changed: its entry goes
    }
    ++m_matched;
    return cached;
}

void ScanCache::SetRoot(const WCHAR* root) {
    std::size_t units = std::wcslen(root);
    if (units < MAX_PATH) {
        std::wmemcpy(m_root, root, units + 1);
    }
}

int ScanCache::KeepOutside(CacheImage* kept) const { return KeepEntriesOutside(m_image, m_root, kept); }

CrashMark& ScanCache::Mark() {
    if (!m_markTried) {
        m_markTried = true;
        m_mark.Open(m_cacheFile);
    }
    return m_mark;
}

void ScanCache::TellUnreadable() const {
    if (m_readError != ERROR_SUCCESS) {
        LogSystemError(LogLines::kCacheUnreadable, m_cacheFile, m_readError);
    }
}

bool SaveCacheFile(const WCHAR* cacheFile, CacheWriter& writer, DWORD* failure, bool tell, bool flush) {
    const unsigned char* data = nullptr;
    DWORD size = 0;
    PathBuffer temporary;
    DWORD error = ERROR_OUTOFMEMORY;
    if (!TemporaryPath(cacheFile, &temporary)) {
        error = ERROR_FILENAME_EXCED_RANGE;
    } else if (writer.Finish(&data, &size)) {
        error = WBASELIB::ReplaceFileWith(cacheFile, temporary.Text(), data, size, flush);
    }
    if (error != ERROR_SUCCESS) {
        if (tell) {
            LogSystemError(LogLines::kCacheNotWritten, cacheFile, error);
        }
        if (failure != nullptr) {
            *failure = error;
        }
        return false;
    }
    return true;
}

}  // namespace AVPluginManager

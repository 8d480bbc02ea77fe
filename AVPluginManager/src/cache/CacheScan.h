// One scan's registry cache: the entries read before the scan (with each
// crash mark left behind standing in for its module's entry), the scan's own
// crash mark, and whether the file must be written again afterwards.
#pragma once

#include <windows.h>

#include "cache/CacheFile.h"
#include "cache/CrashMark.h"

namespace AVPluginManager {

class ScanCache {
public:
    explicit ScanCache(const WCHAR* cacheFile) : m_cacheFile(cacheFile) {}
    ScanCache(const ScanCache&) = delete;
    ScanCache& operator=(const ScanCache&) = delete;

    // Takes the crash marks left behind, then reads the file; a file that
    // cannot be used writes its line and counts as empty.
    void Read();

    // The current entry of the module at path with identity, or null; an
    // entry whose file changed goes at the next write.
    const CachedModule* Current(const WCHAR* path, const WBASELIB::FileIdentity& identity);

    // The scan's crash mark, opened at its first load into this process
    // (a warm start that loads nothing makes none).
    CrashMark& Mark();

    // The scan's root, once resolved: entries of modules outside it are kept.
    void SetRoot(const WCHAR* root);
    // Copies the entries outside the root into kept; how many there are.
    int KeepOutside(CacheImage* kept) const;
    // The entries read before the scan (and the crash marks standing in for some).
    const CacheImage& Entries() const { return m_image; }

    void Changed() { m_dirty = true; }
    // Whether a module of this scan changed what the file holds.
    bool Dirty() const { return m_dirty; }
    // Entries a rescan found current without looking them up.
    void Matched(int count) { m_matched += count; }
    // Whether the file must be written again: something differs, or entries
    // of this root went unmatched (outside: the entries kept from elsewhere).
    bool NeedsWriting(int outside) const { return m_dirty || m_matched + outside != m_image.Count(); }
    // After the file was written: the line telling why it could not be read, if it could not.
    void TellUnreadable() const;
    void End() { m_mark.Close(); }

    // What reading found: a valid file, read and used; or a file there that
    // was ignored whole (damaged, another version or architecture), and why.
    bool WasRead() const { return m_read; }
    bool WasIgnored() const { return FAILED(m_ignored); }
    HRESULT IgnoredDetail() const { return m_ignored; }

private:
    const WCHAR* m_cacheFile;
    WCHAR m_root[MAX_PATH] = {};
    CacheImage m_image;
    CrashMark m_mark;
    bool m_markTried = false;
    bool m_dirty = false;
    int m_matched = 0;                    // entries a module of this scan found current
    DWORD m_readError = ERROR_SUCCESS;    // why the file could not be read, when it could not
    bool m_read = false;
    HRESULT m_ignored = S_OK;
};

// Writes writer's file in place of cacheFile through a temporary file beside
// it; false, with a line (and the system's error in error, when not null), when it cannot.
// tell false: no line (a write while the scan runs; the one at its end tells).
bool SaveCacheFile(const WCHAR* cacheFile, CacheWriter& writer, DWORD* error = nullptr, bool tell = true,
                   bool flush = true);

}  // namespace AVPluginManager

// Crash memory: a small file of this process beside the cache file, held
// open, naming the module being loaded into this process, written before the
// load and emptied after it. A host that dies while a module loads leaves
// its mark behind; the next scan reads it (TakeCrashMarks). A live process's
// marks are held open and cannot be taken.
//
// A mark holds the module's identity, its full path and terminator, and,
// when a host already died loading that file once, one more unit ('2'). A
// mark left behind is no proof against the module: a user's kill, a debugger
// or a power cut leave the same mark. So a first mark makes the module a
// suspect, which the next scan probes or loads once more; only a mark that
// says a host died before convicts it.
#pragma once

#include <windows.h>

#include "BaseLib/WFile.h"
#include "PathBuffer.h"
#include "cache/CacheFile.h"

namespace AVPluginManager {

class CrashMark {
public:
    // Opens a mark beside cacheFile: this process's first name that no other
    // mark of it holds open (managers of one process may share a cache file).
    // Without a mark loads go on, without crash memory.
    void Open(const WCHAR* cacheFile);
    bool IsOpen() const { return m_file.IsOpen(); }
    // Names the module about to load (diedBefore: a host died loading it
    // once already); false when it could not be written.
    bool Name(const WCHAR* path, const WBASELIB::FileIdentity& identity, bool diedBefore = false);
    // The load is over: the mark names nothing.
    void Clear() { m_file.Write(nullptr, 0); }
    void Close() { m_file.Close(); }

private:
    WBASELIB::WMarkFile m_file;
};

constexpr DWORD kMarkMaxBytes = sizeof(WBASELIB::FileIdentity) + (MAX_PATH + 1) * sizeof(WCHAR);

// The mark for a module about to load into buffer (kMarkMaxBytes); false
// when the path does not fit a mark.
bool EncodeCrashMark(const WBASELIB::FileIdentity& identity, const WCHAR* path, bool diedBefore,
                     unsigned char* buffer, DWORD* size);

// The cache entry a mark left behind stands for: a suspect after a first
// death, crashed after a second. False when the bytes are no mark (an
// emptied one: its owner ended between loads).
bool EntryFromCrashMark(const unsigned char* data, DWORD size, CachedModule* entry);

// Takes every abandoned mark beside cacheFile into image as a suspect or
// crashed entry; true when there was any (the cache then has to be written again).
bool TakeCrashMarks(const WCHAR* cacheFile, CacheImage* image);

// cacheFile + "." + this process's number + suffix: the names of a
// process's own files beside the cache file.
bool SidePath(const WCHAR* cacheFile, const WCHAR* suffix, PathBuffer* path);

}  // namespace AVPluginManager

// Crash memory: a small file of this process beside the cache file, held
// open, naming the module being loaded into this process, flushed before the
// load and emptied after it. A host that dies while a module loads leaves
// its mark behind; the next scan reads it (TakeCrashMarks) and remembers
// that module as crashed. A live process's marks are held open and cannot
// be taken.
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
    // Names the module about to load; false when it could not be written.
    bool Name(const WCHAR* path, const WBASELIB::FileIdentity& identity);
    // The load is over: the mark names nothing.
    void Clear() { m_file.Write(nullptr, 0); }
    void Close() { m_file.Close(); }

private:
    WBASELIB::WMarkFile m_file;
};

// Takes every abandoned mark beside cacheFile into image as a crashed entry;
// true when there was any (the cache then has to be written again).
bool TakeCrashMarks(const WCHAR* cacheFile, CacheImage* image);

// cacheFile + "." + this process's number + suffix: the names of a
// process's own files beside the cache file.
bool SidePath(const WCHAR* cacheFile, const WCHAR* suffix, PathBuffer* path);

}  // namespace AVPluginManager

// A host's progress function that makes a scan with the cache write its file
// while it runs, and keeps each version of the file it sees: after the first
// module the scan settles it waits longer than the quarter of a second a
// scan lets pass between two such writes, so the next module settled (the
// cache changed by then) writes the file; the file is kept as it is at each
// module's start and end.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"

namespace cache_tests {

class WrittenAsItGoes {
public:
    explicit WrittenAsItGoes(std::wstring cacheFile) : m_cacheFile(std::move(cacheFile)) {}

    // SetScanOptions with flags, this object's cache file and this progress function.
    HRESULT Attach(IAVPluginManager2* manager, DWORD flags);

    struct Seen {
        DWORD event;         // AVSCANEV_MODULE_START or AVSCANEV_MODULE_DONE
        std::wstring module;  // the module started or settled
        std::string file;     // the cache file's bytes then
    };
    // Every version seen since the last Clear, in order.
    const std::vector<Seen>& Seens() const { return m_seen; }
    // The file as it was when module started (event START) or had settled (DONE); empty when not seen.
    std::string FileAt(DWORD event, const std::wstring& module) const;
    // Starts again for the next scan: its first module is waited after again.
    void Clear() {
        m_seen.clear();
        m_settled = 0;
    }

private:
    static DWORD STDMETHODCALLTYPE Call(void* context, const AVScanProgress* progress);

    std::wstring m_cacheFile;
    std::vector<Seen> m_seen;
    int m_settled = 0;
};

}  // namespace cache_tests

/*
 * Keeps a copy of the cache file at each module start and end that a scan reports, and holds the
 * scan up once so that a later write falls inside it. Attach hands over this object as the
 * callback's context, Call fills the list through it, and FileAt searches that list afterwards.
 */
#include "WrittenAsItGoes.h"

#include "CacheTestSupport.h"

namespace cache_tests {

namespace {

// Longer than the 250 ms a scan lets pass between two writes while it runs.
constexpr DWORD kPastTheWriteInterval = 300;

}  // namespace

HRESULT WrittenAsItGoes::Attach(IAVPluginManager2* manager, DWORD flags) {
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = flags;
    options.cacheFile = m_cacheFile.c_str();
    options.progress = &WrittenAsItGoes::Call;
    options.progressContext = this;
    return manager->SetScanOptions(&options);
}

// The first match in order of arrival wins; paths are compared without regard to case.
std::string WrittenAsItGoes::FileAt(DWORD event, const std::wstring& module) const {
    for (const Seen& seen : m_seen) {
        if (seen.event == event && lstrcmpiW(seen.module.c_str(), module.c_str()) == 0) {
            return seen.file;
        }
    }
    return std::string();
}

DWORD STDMETHODCALLTYPE WrittenAsItGoes::Call(void* context, const AVScanProgress* progress) {
    WrittenAsItGoes& self = *static_cast<WrittenAsItGoes*>(context);
    if ((progress->event != AVSCANEV_MODULE_START && progress->event != AVSCANEV_MODULE_DONE) ||
        progress->path == nullptr) {
        return AVSCANCB_CONTINUE;
    }
    self.m_seen.push_back({progress->event, progress->path, ReadBytes(self.m_cacheFile)});
    // A start event never reaches the counter. The copy above is taken before the wait.
    if (progress->event == AVSCANEV_MODULE_DONE && ++self.m_settled == 1) {
        Sleep(kPastTheWriteInterval);
    }
    return AVSCANCB_CONTINUE;
}

}  // namespace cache_tests

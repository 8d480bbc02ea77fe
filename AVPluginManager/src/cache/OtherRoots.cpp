/*
 * Separates cached entries by scan root, so that rewriting the cache for one root can carry over
 * the entries of others. InScanRoot decides by path prefix, and KeepEntriesOutside deep-copies
 * what fails that test.
 */
#include "cache/OtherRoots.h"

#include <cwchar>
#include <memory>
#include <new>

namespace AVPluginManager {

// An empty root contains nothing, so every entry then counts as outside.
bool InScanRoot(const WCHAR* root, const WCHAR* path) {
    std::size_t units = std::wcslen(root);
    return units != 0 && std::wcslen(path) > units &&
           CompareStringOrdinal(root, static_cast<int>(units), path, static_cast<int>(units), TRUE) == CSTR_EQUAL;
}

int KeepEntriesOutside(const CacheImage& image, const WCHAR* root, CacheImage* kept) {
    kept->Clear();
    int outside = 0;
    for (int i = 0; i < image.Count(); ++i) {
        const CachedModule& entry = *image.At(i);
        if (InScanRoot(root, entry.path)) {
            continue;
        }
        // Counted before the copy, so a failed allocation doesn't upset the sum
        // ScanCache::NeedsWriting compares with the image's count.
        ++outside;
        std::unique_ptr<CachedModule> copy(new (std::nothrow) CachedModule());
        if (!copy) {
            continue;  // without memory the entry goes, and its module is met afresh
        }
        if (!CopyEntry(entry, copy.get())) {
            continue;
        }
        if (kept->Append(copy.get())) {
            copy.release();
        }
    }
    return outside;
}

}  // namespace AVPluginManager

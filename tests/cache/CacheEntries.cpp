/*
 * Turns the raw bytes of a cache file into a list of module entries, or into a fault text and no
 * entries. ReadCacheEntries lets CacheBytesValid judge the whole file first, then walks the
 * modules with one FieldReader, whose position only moves forward, so the reads must follow the
 * file's field order. Plugin records are stepped over, not decoded. The lookups at the end work on
 * the finished list and compare paths without regard to case.
 */
#include "CacheEntries.h"

#include <cstring>

#include "AVPluginManager/AVPluginTypes.h"
#include "CacheFileCheck.h"
#include "CacheTestSupport.h"

namespace cache_tests {

namespace {

// Reads fields in order; every read checks what is left first.
class FieldReader {
public:
    FieldReader(const std::string& bytes, size_t begin, size_t end) : m_bytes(bytes), m_at(begin), m_end(end) {}
    bool Bytes(void* out, size_t count) {
        // Compares with what is left instead of adding to m_at, so a huge count cannot wrap; this
        // relies on m_at never passing m_end.
        if (count > m_end - m_at) {
            return false;
        }
        std::memcpy(out, m_bytes.data() + m_at, count);
        m_at += count;
        return true;
    }
    template <typename T>
    bool Value(T* value) {
        return Bytes(value, sizeof *value);
    }
    // units units and a terminator; false unless the terminator is there and no unit before it is one.
    bool Text(DWORD units, std::wstring* text) {
        // Keeps room for the terminator and bounds the allocation below: with 10 bytes left, 4
        // units pass (8 bytes plus 2) and 5 are refused.
        if (units >= (m_end - m_at) / sizeof(WCHAR)) {
            return false;
        }
        text->assign(units, L'\0');
        WCHAR terminator = 1;
        if ((units != 0 && !Bytes(&(*text)[0], units * sizeof(WCHAR))) || !Value(&terminator)) {
            return false;
        }
        return terminator == L'\0' && text->find(L'\0') == std::wstring::npos;
    }
    bool Skip(size_t count) {
        if (count > m_end - m_at) {
            return false;
        }
        m_at += count;
        return true;
    }
    bool AtEnd() const { return m_at == m_end; }

private:
    const std::string& m_bytes;
    size_t m_at;
    size_t m_end;
};

// Starts from a fresh content, so entries read before the fault are dropped.
CacheContent Refused(const std::string& fault) {
    CacheContent content;
    content.fault = fault;
    return content;
}

}  // namespace

CacheContent ReadCacheEntries(const std::string& bytes) {
    if (!CacheBytesValid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
        return Refused("the header, length or checksum is not right");
    }
    DWORD count = 0;
    std::memcpy(&count, bytes.data() + 12, sizeof count);
    CacheContent content;
    // Fields lie between the 32-byte header and the 4-byte checksum; the 36-byte minimum checked
    // above keeps begin from passing end.
    FieldReader reader(bytes, 32, bytes.size() - 4);
    for (DWORD module = 0; module < count; ++module) {
        const std::string where = "module " + std::to_string(module) + ": ";
        CacheEntry entry;
        DWORD units = 0;
        // A path must have at least one unit, while the sentence below may be empty.
        if (!reader.Value(&units) || units == 0 || units >= MAX_PATH || !reader.Text(units, &entry.path)) {
            return Refused(where + "its path does not read");
        }
        if (!reader.Value(&entry.size) || !reader.Value(&entry.lastWrite) || !reader.Value(&entry.state) ||
            !reader.Value(&entry.detail) || !reader.Value(&entry.records) ||
            !reader.Skip(static_cast<size_t>(entry.records) * (4 + sizeof(AVPluginDesc)))) {
            return Refused(where + "its fields or records do not read");
        }
        DWORD sentenceUnits = 0;
        if (!reader.Value(&entry.verdictFlags) || !reader.Value(&entry.verdictTime) || !reader.Value(&sentenceUnits) ||
            !reader.Text(sentenceUnits, &entry.sentence)) {
            return Refused(where + "its verdict does not read");
        }
        content.entries.push_back(entry);
    }
    // A count too high fails in a read above; one too low is caught here.
    if (!reader.AtEnd()) {
        return Refused("bytes after the last module");
    }
    content.valid = true;
    return content;
}

CacheContent ReadCacheEntriesOf(const std::wstring& cacheFile) { return ReadCacheEntries(ReadBytes(cacheFile)); }

namespace {

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

// The result points into content.entries, so content must outlive it.
const CacheEntry* EntryOf(const CacheContent& content, const std::wstring& path) {
    for (const CacheEntry& entry : content.entries) {
        if (SameName(entry.path, path)) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<std::wstring> PathsHeldTwice(const CacheContent& content) {
    std::vector<std::wstring> twice;
    for (size_t i = 0; i < content.entries.size(); ++i) {
        for (size_t j = i + 1; j < content.entries.size(); ++j) {
            if (SameName(content.entries[i].path, content.entries[j].path)) {
                twice.push_back(content.entries[j].path);
                // One hit per i: a path held three times is listed twice, from i = 0 and i = 1.
                break;
            }
        }
    }
    return twice;
}

}  // namespace cache_tests

/*
 * Lays plugin modules into a temporary tree, runs managers over it, and reads back what a manager
 * and its cache file hold. CacheFixture::Scan ties this together: it creates a manager, sets
 * options if flags are given, then initializes it over a root. Statuses and Snapshot copy the
 * results into vectors that outlive the manager. The byte helpers work on the cache file alone;
 * changed bytes go through Resealed before they are written back, or their size field and checksum
 * no longer match.
 */
#include "CacheTestSupport.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "CacheFileCheck.h"

namespace cache_tests {

std::wstring LayPlugin(TempTree& tree, const std::wstring& relative, const TcModuleConfig& config) {
    std::wstring path = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, relative);
    TcConfigure(FileName(path).c_str(), &config);
    return path;
}

IAVPluginManager2* Second(IAVPluginManager* manager) {
    IAVPluginManager2* second = nullptr;
    EXPECT_EQ(manager->QueryInterface(IID_IAVPluginManager2, reinterpret_cast<void**>(&second)), S_OK);
    return second;
}

HRESULT SetOptions(IAVPluginManager2* manager, DWORD flags, const std::wstring& cacheFile) {
    AVScanOptions options = {};
    options.cbSize = sizeof options;
    options.flags = flags;
    options.cacheFile = cacheFile.c_str();
    return manager->SetScanOptions(&options);
}

std::vector<Status> Statuses(IAVPluginManager2* manager) {
    std::vector<Status> statuses;
    for (LONG i = 0, count = manager->GetModuleCount(); i < count; ++i) {
        AVModuleStatus block;
        // A field the manager leaves unwritten shows up as 0xCC bytes instead of a believable
        // zero.
        std::memset(&block, 0xCC, sizeof block);
        block.cbSize = sizeof block;
        EXPECT_EQ(manager->GetModuleStatus(i, &block), S_OK);
        // An unwritten string holds 0xCCCC units and no terminator, so both arrays get one in
        // their last unit before they are copied into wstrings.
        block.path[MAX_PATH - 1] = L'\0';
        block.reason[127] = L'\0';
        statuses.push_back({block.state, block.flags, block.detail, block.plugins, block.path, block.reason});
    }
    return statuses;
}

// Points into statuses, so the result is good only while that vector lives unchanged. Paths match
// without regard to case; null means no module has that path.
const Status* StatusOf(const std::vector<Status>& statuses, const std::wstring& path) {
    for (const Status& status : statuses) {
        if (lstrcmpiW(status.path.c_str(), path.c_str()) == 0) {
            return &status;
        }
    }
    return nullptr;
}

std::vector<AVPluginDesc> Snapshot(IAVPluginManager* manager) {
    std::vector<AVPluginDesc> descs;
    for (LONG i = 0, count = manager->GetPluginCount(); i < count; ++i) {
        AVPluginDesc desc;
        EXPECT_EQ(manager->GetPluginInfo(i, &desc), S_OK);
        descs.push_back(desc);
    }
    return descs;
}

bool SameRegistry(const std::vector<AVPluginDesc>& a, const std::vector<AVPluginDesc>& b) {
    // data() of an empty vector may be null, which memcmp must not get, so two empty lists are
    // settled first. The comparison takes in whole descriptions, padding and units behind a
    // string's end included.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

std::string ReadBytes(const std::wstring& path) {
    std::ifstream file(testing_support::ExtendedPath(path).c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

std::string Resealed(std::string bytes) {
    // 36 bytes are the 32-byte header and the 4-byte checksum; anything shorter comes back
    // unchanged. The checksum covers the size field, so the size is written first.
    if (bytes.size() < 36) {
        return bytes;
    }
    DWORD size = static_cast<DWORD>(bytes.size());
    std::memcpy(&bytes[16], &size, 4);
    DWORD crc = CacheCrc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() - 4);
    std::memcpy(&bytes[bytes.size() - 4], &crc, 4);
    return bytes;
}

bool CacheFileValid(const std::wstring& path) {
    std::string bytes = ReadBytes(path);
    return CacheBytesValid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::vector<std::wstring> CachedPaths(const std::wstring& path) {
    std::vector<std::wstring> paths;
    if (!CacheFileValid(path)) {
        return paths;
    }
    const std::string bytes = ReadBytes(path);
    // Yields 0 past the end, so a walk that runs off the file meets a length of 0 and gives up
    // instead of reading foreign memory.
    auto dword = [&bytes](size_t at) {
        DWORD value = 0;
        if (at + 4 <= bytes.size()) {
            std::memcpy(&value, bytes.data() + at, 4);
        }
        return value;
    };
    // Per module: length, path and terminator, size, time, state, detail,
    // record count, per record its index and description, then the
    // verdict's flags, time, sentence length, sentence and terminator.
    size_t at = 32;
    for (DWORD module = 0, count = dword(12); module < count; ++module) {
        DWORD units = dword(at);
        // Testing units against MAX_PATH first keeps (units + 1) * 2 at 520 or less, so the sum
        // cannot overflow.
        if (units == 0 || units >= MAX_PATH || at + 4 + (units + 1) * 2 > bytes.size()) {
            return {};
        }
        std::wstring text(units, L'\0');
        std::memcpy(&text[0], bytes.data() + at + 4, units * 2);
        paths.push_back(text);
        // With a 10-unit path at 32, records is 32 + 4 + 22 + 24 = 82. With no records verdict is
        // 86, and a sentence of 8 units puts the next module at 86 + 16 + 18 = 120.
        size_t records = at + 4 + (units + 1) * 2 + 8 + 8 + 4 + 4;
        size_t verdict = records + 4 + dword(records) * (4 + sizeof(AVPluginDesc));
        at = verdict + 4 + 8 + 4 + (dword(verdict + 12) + 1) * 2;
    }
    return paths;
}

int LinesContaining(const std::vector<std::wstring>& lines, const std::wstring& text) {
    int count = 0;
    for (const std::wstring& line : lines) {
        count += line.find(text) != std::wstring::npos ? 1 : 0;
    }
    return count;
}

void Touch(const std::wstring& path, int seconds) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME written;
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    ULARGE_INTEGER time;
    time.LowPart = written.dwLowDateTime;
    time.HighPart = written.dwHighDateTime;
    // FILETIME counts steps of 100 ns, 10,000,000 to the second. Negative seconds wrap as unsigned
    // and so subtract: -2 adds 2^64 - 20,000,000.
    time.QuadPart += static_cast<ULONGLONG>(seconds) * 10000000ull;
    written.dwLowDateTime = time.LowPart;
    written.dwHighDateTime = time.HighPart;
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
}

FILETIME LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes));
    return attributes.ftLastWriteTime;
}

void SetLastWrite(const std::wstring& path, const FILETIME& time) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
}

}  // namespace cache_tests

namespace cache_tests {

Scanned::Scanned(const testing_support::LoadedModule& module, IUnknown* host) {
    HRESULT hr = E_FAIL;
    m_first = module.CreateManager(host, &hr);
    EXPECT_EQ(hr, S_OK);
    if (m_first != nullptr) {
        m_second = Second(m_first);
    }
}

void Scanned::Reset() {
    // Pointers are cleared once released, so a second call, or the destructor after an explicit
    // Reset, does nothing.
    if (m_second != nullptr) {
        m_second->Release();
        m_second = nullptr;
    }
    if (m_first != nullptr) {
        m_first->Release();
        m_first = nullptr;
    }
}

Scanned CacheFixture::Scan(DWORD flags, const std::wstring& root) {
    Scanned scanned(manager.Module(), host.AsHost());
    if (scanned.Get() == nullptr) {
        ADD_FAILURE() << "no manager";
        return scanned;
    }
    // With flags 0, SetScanOptions is not called at all. Otherwise it has to come before
    // InitChecked, whose scan the options steer.
    if (flags != 0) {
        EXPECT_EQ(SetOptions(scanned.Get(), flags, CacheFile()), S_OK);
    }
    InitChecked(scanned.Get(), root.c_str());
    return scanned;
}

std::vector<AVPluginDesc> CacheFixture::DefaultRegistry(const std::wstring& root) {
    Scanned scanned = Scan(0, root);
    return scanned.Get() != nullptr ? Snapshot(scanned.Get()) : std::vector<AVPluginDesc>();
}

}  // namespace cache_tests

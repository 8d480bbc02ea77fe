// The registry cache's file: what a scan remembers of each module, keyed by
// the module file's full path, size and last-write time.
//
// Layout, little-endian, no gaps (its one description is the field lists
// below, which the reader and the writer both walk; a test holds this
// comment to them):
//   header   magic "AVPC", version, machine (0x014C x86, 0x8664 x64),
//            module count, file size in bytes, the writing manager's
//            version, the record checks' version, 0
//   module   path length in units (1..259), the path and its terminator,
//            size (64 bits), last-write time (64 bits), state, detail,
//            record count, then per record its plugin index and the
//            160-byte description; then the verdict as first given: its
//            flags (probed, window), the time it was given (64 bits), the sentence's
//            length in units (0..127), the sentence and its terminator
//   trailer  CRC-32 of every byte before it
// The file comes from disk and is checked as untrusted input: a file that
// fails any check is refused whole, with the fault in words. A file another
// manager version wrote, or one written under other record checks, is
// refused whole too, so that tightened checks apply to every entry at once.
#pragma once

#include <windows.h>

#include <memory>

#include "AVPluginManager/AVPluginTypes.h"
#include "BaseLib/WFile.h"
#include "OwnerList.h"
#include "ModuleVerdict.h"

namespace AVPluginManager {

constexpr DWORD kCacheMagic = 0x43505641;  // "AVPC"
constexpr DWORD kCacheVersion = 2;
// The manager that writes the file: major, minor and patch, a byte each.
constexpr DWORD kCacheManagerVersion = AVPM_MANAGER_VERSION;
#if defined(_WIN64)
constexpr DWORD kCacheMachine = 0x8664;
#else
constexpr DWORD kCacheMachine = 0x014C;
#endif
// Bounds that no real tree comes near, so a damaged count fails at once.
constexpr DWORD kCacheMaxModules = 65536;
constexpr DWORD kCacheMaxRecords = 65536;
constexpr DWORD kCacheMaxBytes = 64u * 1024u * 1024u;

// What the cache remembers a module as. A suspect is a module a host died
// while loading, once: not yet a verdict (CrashMark.h). A module the host
// skipped and asked to remember so is HostSkipped. A reader that knows no
// state refuses the whole file, so a new state needs no new version.
enum class CachedState : DWORD { Registered = 1, Refused = 3, Crashed = 4, Hung = 5, Suspect = 6, HostSkipped = 7 };

// The verdict's flags a cache entry keeps.
constexpr DWORD kCachedProbed = 0x1;  // the verdict is the isolated probe's
constexpr DWORD kCachedWindow = 0x2;  // the module showed a window in the probe (a reader that knows no bit refuses the file)

// A verdict's state as the file holds it, and back: the one place each way.
// False for a state the file never holds (a skip the host did not ask to remember).
bool CachedStateOf(const ModuleVerdict& verdict, CachedState* cached);
DWORD VerdictStateOf(CachedState cached);

// The format's one description: the header's fields and a module entry's, in
// file order, each with the words the layout above gives it. A new field is
// an entry here, its read and its write.
enum class CacheHeaderField { Magic, Version, Machine, ModuleCount, FileSize, ManagerVersion, ChecksVersion, Zero };
enum class CacheEntryField {
    PathUnits,
    Path,
    Size,
    LastWrite,
    State,
    Detail,
    RecordCount,
    Records,
    VerdictFlags,
    VerdictTime,
    SentenceUnits,
    Sentence,
};
template <typename Field>
struct CacheFieldText {
    Field field;
    const char* text;
};
constexpr CacheFieldText<CacheHeaderField> kCacheHeaderLayout[] = {
    {CacheHeaderField::Magic, "magic \"AVPC\""},
    {CacheHeaderField::Version, "version"},
    {CacheHeaderField::Machine, "machine (0x014C x86, 0x8664 x64)"},
    {CacheHeaderField::ModuleCount, "module count"},
    {CacheHeaderField::FileSize, "file size in bytes"},
    {CacheHeaderField::ManagerVersion, "the writing manager's version"},
    {CacheHeaderField::ChecksVersion, "the record checks' version"},
    {CacheHeaderField::Zero, "0"},
};
constexpr int kCacheHeaderFields = sizeof kCacheHeaderLayout / sizeof kCacheHeaderLayout[0];
constexpr CacheFieldText<CacheEntryField> kCacheEntryLayout[] = {
    {CacheEntryField::PathUnits, "path length in units (1..259)"},
    {CacheEntryField::Path, "the path and its terminator"},
    {CacheEntryField::Size, "size (64 bits)"},
    {CacheEntryField::LastWrite, "last-write time (64 bits)"},
    {CacheEntryField::State, "state"},
    {CacheEntryField::Detail, "detail"},
    {CacheEntryField::RecordCount, "record count"},
    {CacheEntryField::Records, "then per record its plugin index and the 160-byte description"},
    {CacheEntryField::VerdictFlags, "then the verdict as first given: its flags (probed, window)"},
    {CacheEntryField::VerdictTime, "the time it was given (64 bits)"},
    {CacheEntryField::SentenceUnits, "the sentence's length in units (0..127)"},
    {CacheEntryField::Sentence, "the sentence and its terminator"},
};

struct CachedRecord {
    LONG index;
    AVPluginDesc desc;
};

// A module's entry: its verdict as first given (registered: AVMODULE_DEFERRED,
// with no sentence), keyed by its file.
struct CachedModule : ModuleVerdict {
    WCHAR path[MAX_PATH] = {};
    WBASELIB::FileIdentity identity;
    LONG recordCount = 0;
    std::unique_ptr<CachedRecord[]> records;  // recordCount of them, by ascending index

    CachedModule() = default;
    CachedModule(const CachedModule&) = delete;
    CachedModule& operator=(const CachedModule&) = delete;
};

// Copies from's content into to (its records into a new block); false
// without memory, to then holding no records.
bool CopyEntry(const CachedModule& from, CachedModule* to);

enum class CacheFault {
    None,
    TooShort,
    BadMagic,
    BadVersion,
    OtherManager,
    OtherChecks,
    OtherArchitecture,
    BadSize,
    BadChecksum,
    TooManyModules,
    BadPath,
    PathNotTerminated,
    BadState,
    TooManyRecords,
    BadRecord,
    BadVerdict,
    DuplicateModule,
    TrailingBytes,
    NoMemory,
};

// The fault in words, for a log line and a person.
const WCHAR* CacheFaultText(CacheFault fault);

// The modules of one cache file, in file order.
class CacheImage {
public:
    int Count() const { return m_modules.Count(); }
    const CachedModule* At(int index) const { return m_modules.At(index); }

    // The entry of path (compared case-insensitively), or null. A scan meets
    // modules in the order it wrote them, so the search starts after the
    // last one found.
    const CachedModule* Find(const WCHAR* path);

    // Empties the image and fills it from a file's bytes; on a fault the
    // image is left empty.
    CacheFault Parse(const unsigned char* data, DWORD size);

    // Appends module (ownership passes on success).
    bool Append(CachedModule* module) { return m_modules.Append(module); }
    void Clear() { m_modules.DeleteAll(); m_cursor = 0; }

private:
    CacheFault ParseModules(const unsigned char* data, DWORD size, DWORD count);

    OwnerList<CachedModule> m_modules;
    int m_cursor = 0;
};

// One module's entry as the writer takes it: its key, its verdict, and its
// records one by one (record(context, r, out) for r from 0, in order).
struct CacheEntryView {
    const WCHAR* path = nullptr;
    WBASELIB::FileIdentity identity;
    const ModuleVerdict* verdict = nullptr;
    // A failure's sentence when the verdict holds none of its own (made from
    // the status's reason); registered entries have none.
    const WCHAR* madeSentence = nullptr;
    LONG recordCount = 0;
    void (*record)(void* context, LONG r, CachedRecord* out) = nullptr;
    void* context = nullptr;
};

// Builds a cache file in memory, module by module; nothing is written to
// disk here. Every call after a failed allocation does nothing, and Finish
// then reports it.
class CacheWriter {
public:
    CacheWriter();
    ~CacheWriter() { delete[] m_data; }
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;

    // A module's entry, its fields written in the layout's order; a state
    // the file does not hold writes nothing.
    void Add(const CacheEntryView& entry);
    // A module whole, as an image holds it.
    void AddEntry(const CachedModule& module);
    // Completes header and trailer; false when memory ran out. The bytes stay
    // owned by the writer.
    bool Finish(const unsigned char** data, DWORD* size);

private:
    void Put(const void* bytes, DWORD count);
    void PutDword(DWORD value) { Put(&value, sizeof value); }

    unsigned char* m_data = nullptr;
    DWORD m_size = 0;
    DWORD m_capacity = 0;
    DWORD m_modules = 0;
    bool m_failed = false;
};

// The CRC-32 (reflected, 0xEDB88320) of size bytes.
DWORD CacheChecksum(const unsigned char* data, DWORD size);

// Whether two full paths name the same file as the file system compares them.
bool SamePath(const WCHAR* a, const WCHAR* b);
// A hash that is the same for any two paths SamePath calls the same.
DWORD PathHash(const WCHAR* path);

}  // namespace AVPluginManager

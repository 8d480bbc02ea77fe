#include "cache/CacheFile.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "OpenAddressTable.h"
#include "describe/PluginRecords.h"

namespace AVPluginManager {

namespace {

constexpr DWORD kHeaderBytes = 32;
constexpr DWORD kTrailerBytes = 4;
constexpr DWORD kRecordBytes = 4 + sizeof(AVPluginDesc);
static_assert(kHeaderBytes == sizeof(DWORD) * kCacheHeaderFields, "the header is its fields");

struct Crc32Table {
    DWORD entries[256];
    constexpr Crc32Table() : entries() {
        for (DWORD i = 0; i < 256; ++i) {
            DWORD value = i;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            }
            entries[i] = value;
        }
    }
};
constexpr Crc32Table kCrc32;

// Reads fields from a bounded run of bytes; every read checks what is left.
class Reader {
public:
    Reader(const unsigned char* data, DWORD size) : m_data(data), m_left(size) {}
    DWORD Left() const { return m_left; }
    bool Bytes(void* out, DWORD count) {
        if (count > m_left) {
            return false;
        }
        std::memcpy(out, m_data, count);
        m_data += count;
        m_left -= count;
        return true;
    }
    bool Dword(DWORD* value) { return Bytes(value, sizeof *value); }
    bool Qword(ULONGLONG* value) { return Bytes(value, sizeof *value); }

private:
    const unsigned char* m_data;
    DWORD m_left;
};

// Registered entries carry S_OK; every other state a failure code and no records.
bool ValidState(DWORD state, HRESULT detail, DWORD records) {
    switch (static_cast<CachedState>(state)) {
        case CachedState::Registered:
            return detail == S_OK;
        case CachedState::Refused:
        case CachedState::Crashed:
        case CachedState::Hung:
        case CachedState::Suspect:
        case CachedState::HostSkipped:
            return records == 0 && FAILED(detail);
    }
    return false;
}

}  // namespace

DWORD CacheChecksum(const unsigned char* data, DWORD size) {
    DWORD crc = 0xFFFFFFFFu;
    for (DWORD i = 0; i < size; ++i) {
        crc = kCrc32.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

bool SamePath(const WCHAR* a, const WCHAR* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

DWORD PathHash(const WCHAR* path) {
    // Only what no case folding touches: the length and the units that are
    // ASCII but not letters.
    DWORD hash = 2166136261u;
    DWORD length = 0;
    for (; path[length] != L'\0'; ++length) {
        const WCHAR unit = path[length];
        const bool letter = (unit >= L'a' && unit <= L'z') || (unit >= L'A' && unit <= L'Z');
        if (unit < 0x80 && !letter) {
            hash = (hash ^ unit) * 16777619u;
        }
    }
    return (hash ^ length) * 16777619u;
}

bool CopyEntry(const CachedModule& from, CachedModule* to) {
    std::memcpy(to->path, from.path, sizeof to->path);
    to->identity = from.identity;
    to->records.reset();
    to->recordCount = 0;
    if (!to->CopyVerdict(from)) {
        return false;
    }
    if (from.recordCount > 0) {
        to->records.reset(new (std::nothrow) CachedRecord[static_cast<unsigned>(from.recordCount)]);
        if (!to->records) {
            return false;
        }
        std::memcpy(to->records.get(), from.records.get(), sizeof(CachedRecord) * static_cast<unsigned>(from.recordCount));
        to->recordCount = from.recordCount;
    }
    return true;
}

bool CachedStateOf(const ModuleVerdict& verdict, CachedState* cached) {
    switch (verdict.state) {
        case AVMODULE_LOADED:
        case AVMODULE_DEFERRED: *cached = CachedState::Registered; return true;
        case AVMODULE_REFUSED: *cached = CachedState::Refused; return true;
        case AVMODULE_CRASHED: *cached = CachedState::Crashed; return true;
        case AVMODULE_HUNG: *cached = CachedState::Hung; return true;
        case kModuleSuspect: *cached = CachedState::Suspect; return true;
        case AVMODULE_SKIPPED:
            // Only a skip the host asked to remember; any other leaves nothing.
            *cached = CachedState::HostSkipped;
            return (verdict.flags & AVMODULEF_HOST_SKIPPED) != 0;
        default: return false;
    }
}

DWORD VerdictStateOf(CachedState cached) {
    switch (cached) {
        case CachedState::Registered: return AVMODULE_DEFERRED;
        case CachedState::Refused: return AVMODULE_REFUSED;
        case CachedState::Crashed: return AVMODULE_CRASHED;
        case CachedState::Hung: return AVMODULE_HUNG;
        case CachedState::Suspect: return kModuleSuspect;
        case CachedState::HostSkipped: return AVMODULE_SKIPPED;
    }
    return AVMODULE_REFUSED;
}

const WCHAR* CacheFaultText(CacheFault fault) {
    switch (fault) {
        case CacheFault::None: return L"the file is valid";
        case CacheFault::TooShort: return L"the file is too short to be a cache";
        case CacheFault::BadMagic: return L"the file is not a plugin registry cache";
        case CacheFault::BadVersion: return L"the file has a version this module does not read";
        case CacheFault::OtherManager: return L"the file was written by another version of the plugin manager";
        case CacheFault::OtherChecks: return L"the file was written under other record checks";
        case CacheFault::OtherArchitecture: return L"the file was written for another architecture";
        case CacheFault::BadSize: return L"the file's length differs from the length it records";
        case CacheFault::BadChecksum: return L"the file's checksum does not match its content";
        case CacheFault::TooManyModules: return L"the file records more modules than it can hold";
        case CacheFault::BadPath: return L"a module path has an impossible length";
        case CacheFault::PathNotTerminated: return L"a module path is not terminated";
        case CacheFault::BadState: return L"a module has an unknown state";
        case CacheFault::TooManyRecords: return L"a module records more plugins than the file can hold";
        case CacheFault::BadRecord: return L"a plugin record fails the record checks";
        case CacheFault::BadVerdict: return L"a module's verdict is not valid";
        case CacheFault::DuplicateModule: return L"a module is recorded twice";
        case CacheFault::TrailingBytes: return L"the file has bytes after its last module";
        case CacheFault::NoMemory: return L"there is not enough memory to read it";
    }
    return L"the file is not valid";
}

const CachedModule* CacheImage::Find(const WCHAR* path) {
    int found = FindFromCursor(m_modules.Count(), &m_cursor,
                               [&](int index) { return SamePath(m_modules.At(index)->path, path); });
    return found >= 0 ? m_modules.At(found) : nullptr;
}

CacheFault CacheImage::Parse(const unsigned char* data, DWORD size) {
    Clear();
    if (size < kHeaderBytes + kTrailerBytes) {
        return CacheFault::TooShort;
    }
    Reader header(data, kHeaderBytes);
    DWORD fields[kCacheHeaderFields] = {};
    for (const auto& field : kCacheHeaderLayout) {
        header.Dword(&fields[static_cast<int>(field.field)]);
    }
    const DWORD magic = fields[static_cast<int>(CacheHeaderField::Magic)];
    const DWORD version = fields[static_cast<int>(CacheHeaderField::Version)];
    const DWORD machine = fields[static_cast<int>(CacheHeaderField::Machine)];
    const DWORD count = fields[static_cast<int>(CacheHeaderField::ModuleCount)];
    const DWORD recordedSize = fields[static_cast<int>(CacheHeaderField::FileSize)];
    const DWORD manager = fields[static_cast<int>(CacheHeaderField::ManagerVersion)];
    const DWORD checks = fields[static_cast<int>(CacheHeaderField::ChecksVersion)];
    const DWORD reserved = fields[static_cast<int>(CacheHeaderField::Zero)];
    if (magic != kCacheMagic) {
        return CacheFault::BadMagic;
    }
    if (version != kCacheVersion) {
        return CacheFault::BadVersion;
    }
    if (manager != kCacheManagerVersion) {
        return CacheFault::OtherManager;
    }
    if (checks != kRecordChecksVersion) {
        return CacheFault::OtherChecks;
    }
    if (machine != kCacheMachine) {
        return CacheFault::OtherArchitecture;
    }
    if (recordedSize != size || reserved != 0) {
        return CacheFault::BadSize;
    }
    DWORD stored = 0;
    std::memcpy(&stored, data + size - kTrailerBytes, sizeof stored);
    if (CacheChecksum(data, size - kTrailerBytes) != stored) {
        return CacheFault::BadChecksum;
    }
    if (count > kCacheMaxModules) {
        return CacheFault::TooManyModules;
    }
    CacheFault fault = ParseModules(data + kHeaderBytes, size - kHeaderBytes - kTrailerBytes, count);
    if (fault != CacheFault::None) {
        Clear();
    }
    return fault;
}

namespace {

struct ModuleByPath {
    using Item = const CachedModule*;
    using Key = const WCHAR*;
    static constexpr bool kKeepsHash = false;
    static constexpr std::uint32_t kFullQuarters = 2;
    static const WCHAR* KeyOf(Item module) { return module->path; }
    static std::uint32_t Hash(const WCHAR* path) { return PathHash(path); }
    static bool Same(const WCHAR* a, const WCHAR* b) { return SamePath(a, b); }
};
using ByPath = OpenAddressTable<ModuleByPath>;

}  // namespace

namespace {

// One module's entry read field by field in the layout's order, each field
// checked as soon as what it depends on is read.
CacheFault ReadEntry(Reader& reader, CachedModule* module) {
    DWORD units = 0, state = 0, records = 0, reasonUnits = 0, flags = 0;
    LONG detail = 0;
    WCHAR sentence[kVerdictSentenceUnits];
    for (const auto& field : kCacheEntryLayout) {
        switch (field.field) {
            case CacheEntryField::PathUnits:
                if (!reader.Dword(&units)) return CacheFault::TooShort;
                if (units == 0 || units >= MAX_PATH) return CacheFault::BadPath;
                break;
            case CacheEntryField::Path:
                if (!reader.Bytes(module->path, (units + 1) * sizeof(WCHAR))) return CacheFault::TooShort;
                if (module->path[units] != L'\0' || std::wcslen(module->path) != units) {
                    return CacheFault::PathNotTerminated;
                }
                break;
            case CacheEntryField::Size:
                if (!reader.Qword(&module->identity.size)) return CacheFault::TooShort;
                break;
            case CacheEntryField::LastWrite:
                if (!reader.Qword(&module->identity.lastWrite)) return CacheFault::TooShort;
                break;
            case CacheEntryField::State:
                if (!reader.Dword(&state)) return CacheFault::TooShort;
                break;
            case CacheEntryField::Detail:
                if (!reader.Bytes(&detail, sizeof detail)) return CacheFault::TooShort;
                break;
            case CacheEntryField::RecordCount:
                if (!reader.Dword(&records)) return CacheFault::TooShort;
                if (records > kCacheMaxRecords || records > reader.Left() / kRecordBytes) {
                    return CacheFault::TooManyRecords;
                }
                if (!ValidState(state, detail, records)) return CacheFault::BadState;
                module->state = VerdictStateOf(static_cast<CachedState>(state));
                module->flags = module->state == AVMODULE_SKIPPED ? AVMODULEF_HOST_SKIPPED : 0u;
                module->detail = detail;
                break;
            case CacheEntryField::Records: {
                if (records != 0) {
                    module->records.reset(new (std::nothrow) CachedRecord[records]);
                    if (!module->records) return CacheFault::NoMemory;
                }
                module->recordCount = static_cast<LONG>(records);
                LONG previous = -1;
                for (DWORD r = 0; r < records; ++r) {
                    CachedRecord& record = module->records[r];
                    reader.Bytes(&record.index, sizeof record.index);  // bounded by the count's check
                    reader.Bytes(&record.desc, sizeof record.desc);
                    if (record.index <= previous || CheckPluginDesc(record.desc) != RecordFault::None) {
                        return CacheFault::BadRecord;
                    }
                    previous = record.index;
                }
                break;
            }
            case CacheEntryField::VerdictFlags:
                if (!reader.Dword(&flags)) return CacheFault::TooShort;
                if ((flags & ~(kCachedProbed | kCachedWindow)) != 0) return CacheFault::BadVerdict;
                module->flags |= (flags & kCachedProbed) != 0 ? AVMODULEF_PROBED : 0u;
                module->flags |= (flags & kCachedWindow) != 0 ? AVMODULEF_WINDOW : 0u;
                break;
            case CacheEntryField::VerdictTime:
                if (!reader.Qword(&module->time)) return CacheFault::TooShort;
                break;
            case CacheEntryField::SentenceUnits:
                if (!reader.Dword(&reasonUnits)) return CacheFault::TooShort;
                if (reasonUnits >= kVerdictSentenceUnits) return CacheFault::BadVerdict;
                break;
            case CacheEntryField::Sentence:
                if (!reader.Bytes(sentence, (reasonUnits + 1) * sizeof(WCHAR))) return CacheFault::TooShort;
                if (sentence[reasonUnits] != L'\0' || std::wcslen(sentence) != reasonUnits ||
                    (reasonUnits == 0) != module->Registered()) {
                    return CacheFault::BadVerdict;
                }
                if (!module->SetSentence(sentence)) return CacheFault::NoMemory;
                break;
        }
    }
    return CacheFault::None;
}

}  // namespace

CacheFault CacheImage::ParseModules(const unsigned char* data, DWORD size, DWORD count) {
    if (!m_modules.Reserve(static_cast<int>(count))) {
        return CacheFault::NoMemory;
    }
    // The modules read so far by path, to find one recorded twice without
    // comparing every pair.
    ByPath seen;
    if (!seen.Reserve(count)) {
        return CacheFault::NoMemory;
    }
    Reader reader(data, size);
    for (DWORD number = 0; number < count; ++number) {
        std::unique_ptr<CachedModule> module(new (std::nothrow) CachedModule());
        if (!module) {
            return CacheFault::NoMemory;
        }
        CacheFault fault = ReadEntry(reader, module.get());
        if (fault != CacheFault::None) {
            return fault;
        }
        if (seen.Find(module->path) != nullptr) {
            return CacheFault::DuplicateModule;
        }
        seen.Add(module.get());  // reserved above: cannot fail
        m_modules.Append(module.release());  // reserved above: cannot fail
    }
    return reader.Left() == 0 ? CacheFault::None : CacheFault::TrailingBytes;
}

CacheWriter::CacheWriter() {
    DWORD header[kHeaderBytes / sizeof(DWORD)] = {};
    Put(header, sizeof header);
}

void CacheWriter::Put(const void* bytes, DWORD count) {
    if (m_failed) {
        return;
    }
    if (count > kCacheMaxBytes - m_size) {
        m_failed = true;
        return;
    }
    if (m_size + count > m_capacity) {
        DWORD capacity = m_capacity < 4096 ? 4096 : m_capacity;
        while (capacity < m_size + count) {
            capacity *= 2;
        }
        unsigned char* grown = new (std::nothrow) unsigned char[capacity];
        if (grown == nullptr) {
            m_failed = true;
            return;
        }
        if (m_size != 0) {
            std::memcpy(grown, m_data, m_size);
        }
        delete[] m_data;
        m_data = grown;
        m_capacity = capacity;
    }
    std::memcpy(m_data + m_size, bytes, count);
    m_size += count;
}

void CacheWriter::Add(const CacheEntryView& entry) {
    const ModuleVerdict& verdict = *entry.verdict;
    CachedState state = CachedState::Registered;
    if (!CachedStateOf(verdict, &state)) {
        return;
    }
    const bool registered = state == CachedState::Registered;
    const DWORD units = static_cast<DWORD>(std::wcslen(entry.path));
    // An entry of a failure always says why; a registered one has no sentence.
    const WCHAR* sentence = verdict.sentence                         ? verdict.sentence.get()
                            : entry.madeSentence != nullptr && entry.madeSentence[0] != L'\0' ? entry.madeSentence
                                                                                              : L"The module was not registered.";
    DWORD reasonUnits = registered ? 0 : static_cast<DWORD>(std::wcslen(sentence));
    if (reasonUnits >= kVerdictSentenceUnits) {
        reasonUnits = kVerdictSentenceUnits - 1;
    }
    const HRESULT detail = registered ? S_OK : verdict.detail;
    const WCHAR terminator = L'\0';
    for (const auto& field : kCacheEntryLayout) {
        switch (field.field) {
            case CacheEntryField::PathUnits: PutDword(units); break;
            case CacheEntryField::Path: Put(entry.path, (units + 1) * sizeof(WCHAR)); break;
            case CacheEntryField::Size: Put(&entry.identity.size, sizeof entry.identity.size); break;
            case CacheEntryField::LastWrite: Put(&entry.identity.lastWrite, sizeof entry.identity.lastWrite); break;
            case CacheEntryField::State: PutDword(static_cast<DWORD>(state)); break;
            case CacheEntryField::Detail: Put(&detail, sizeof detail); break;
            case CacheEntryField::RecordCount: PutDword(static_cast<DWORD>(entry.recordCount)); break;
            case CacheEntryField::Records:
                for (LONG r = 0; r < entry.recordCount; ++r) {
                    CachedRecord record = {};
                    entry.record(entry.context, r, &record);
                    Put(&record.index, sizeof record.index);
                    Put(&record.desc, sizeof record.desc);
                }
                break;
            case CacheEntryField::VerdictFlags:
                PutDword((verdict.Probed() ? kCachedProbed : 0u) | ((verdict.flags & AVMODULEF_WINDOW) != 0 ? kCachedWindow : 0u));
                break;
            case CacheEntryField::VerdictTime: Put(&verdict.time, sizeof verdict.time); break;
            case CacheEntryField::SentenceUnits: PutDword(reasonUnits); break;
            case CacheEntryField::Sentence:
                if (reasonUnits != 0) {
                    Put(sentence, reasonUnits * sizeof(WCHAR));
                }
                Put(&terminator, sizeof terminator);
                break;
        }
    }
    ++m_modules;
}

void CacheWriter::AddEntry(const CachedModule& module) {
    CacheEntryView view;
    view.path = module.path;
    view.identity = module.identity;
    view.verdict = &module;
    view.recordCount = module.recordCount;
    view.context = const_cast<CachedModule*>(&module);
    view.record = [](void* context, LONG r, CachedRecord* out) {
        *out = static_cast<const CachedModule*>(context)->records[r];
    };
    Add(view);
}

bool CacheWriter::Finish(const unsigned char** data, DWORD* size) {
    DWORD trailer = 0;
    Put(&trailer, sizeof trailer);  // room first, so the size below is final
    if (m_failed) {
        return false;
    }
    DWORD header[kCacheHeaderFields] = {};
    for (int f = 0; f < kCacheHeaderFields; ++f) {
        const CacheHeaderField field = kCacheHeaderLayout[f].field;
        DWORD value = 0;
        switch (field) {
            case CacheHeaderField::Magic: value = kCacheMagic; break;
            case CacheHeaderField::Version: value = kCacheVersion; break;
            case CacheHeaderField::Machine: value = kCacheMachine; break;
            case CacheHeaderField::ModuleCount: value = m_modules; break;
            case CacheHeaderField::FileSize: value = m_size; break;
            case CacheHeaderField::ManagerVersion: value = kCacheManagerVersion; break;
            case CacheHeaderField::ChecksVersion: value = kRecordChecksVersion; break;
            case CacheHeaderField::Zero: value = 0; break;
        }
        header[f] = value;
    }
    std::memcpy(m_data, header, sizeof header);
    trailer = CacheChecksum(m_data, m_size - kTrailerBytes);
    std::memcpy(m_data + m_size - kTrailerBytes, &trailer, sizeof trailer);
    *data = m_data;
    *size = m_size;
    return true;
}

}  // namespace AVPluginManager

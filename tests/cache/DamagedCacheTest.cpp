// A table of damaged cache files. The file comes from disk and may hold
// anything: for each damage the scan does not crash, gives the default
// scan's registry, writes one line naming the file and the fault, and leaves
// a valid file that the next scan takes (its modules deferred again). A
// second table puts faults behind a right checksum, as a faulty build would
// write them: each is refused for its own reason, and a file just inside the
// bounds is taken.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "CacheTestSupport.h"
#include "Reliability.h"

using namespace cache_tests;

namespace {

// Where the fields of the file's first module with records lie, read from
// a valid file of this build.
struct Layout {
    // The modules start right behind the 32-byte header, so this and pathUnits already fit a file
    // whose first module has records.
    size_t firstModule = 32;
    size_t pathUnits = 32;       // its path length
    size_t terminator = 0;       // the unit after its path
    // Stays 0 when no module has a record; a real one lies behind the header, so the test can tell
    // the two apart.
    size_t recordCount = 0;
    size_t firstRecordName = 0;  // the name of its first record
    size_t reasonUnits = 0;      // its verdict's sentence length
    // One past the verdict's terminator, where the next module or the checksum begins.
    size_t moduleEnd = 0;
};

// Copied with memcpy because paths and sentences of 2-byte units can leave the fields after them
// unaligned. There is no bounds check: at + 4 must not exceed the size.
DWORD Dword(const std::string& bytes, size_t at) {
    DWORD value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}
void SetDword(std::string& bytes, size_t at, DWORD value) { std::memcpy(&bytes[at], &value, sizeof value); }

// A module's verdict follows its records: flags, time, sentence length,
// the sentence and its terminator.
size_t VerdictEnd(const std::string& bytes, size_t verdict) { return verdict + 4 + 8 + 4 + (Dword(bytes, verdict + 12) + 1) * 2; }

// Walks the modules from offset 32 and stops at the first that has a record, since several damages
// need one to change. Lengths are taken as they stand, so bytes must be a valid file.
Layout Locate(const std::string& bytes) {
    Layout layout;
    size_t at = 32;
    for (DWORD module = 0; module < Dword(bytes, 12); ++module) {
        DWORD units = Dword(bytes, at);
        size_t records = at + 4 + (units + 1) * 2 + 8 + 8 + 4 + 4;
        DWORD count = Dword(bytes, records);
        size_t verdict = records + 4 + count * (4 + sizeof(AVPluginDesc));
        if (count > 0) {
            layout.firstModule = at;
            layout.pathUnits = at;
            layout.terminator = at + 4 + units * 2;
            layout.recordCount = records;
            // Skips the record count, the record's index and the 32 bytes of the description ahead
            // of its name. With records at 82 the name lies at 82 + 4 + 4 + 32 = 122.
            layout.firstRecordName = records + 4 + 4 + 32;
            layout.reasonUnits = verdict + 12;
            layout.moduleEnd = VerdictEnd(bytes, verdict);
            return layout;
        }
        at = VerdictEnd(bytes, verdict);
    }
    return layout;
}

// The common reflected CRC-32, one bit at a time: it starts from all ones and complements the
// result, so "123456789" gives 0xCBF43926. It must agree with the sum CacheFileValid checks, or
// the sealed files of the second test would not pass as valid.
DWORD Crc32(const std::string& bytes, size_t size) {
    DWORD crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

// Makes the size field and the checksum right again, so that a damage
// reaches the checks behind them.
std::string Reseal(std::string bytes) {
    // The size goes in first because the checksum covers it, while the checksum's own four bytes
    // stay out. For 200 bytes, 200 is written at 16 and the sum of the first 196 bytes at 196.
    SetDword(bytes, 16, static_cast<DWORD>(bytes.size()));
    SetDword(bytes, bytes.size() - 4, Crc32(bytes, bytes.size() - 4));
    return bytes;
}

struct Damage {
    std::string what;
    // Gets the undamaged bytes by const reference and returns a changed copy, so each damage
    // starts from the same valid file.
    std::function<std::string(const std::string& valid, const Layout& layout)> make;
};

std::vector<Damage> Damages(size_t size) {
    // Damages meant for a check behind the checksum end in Reseal. The wrong size field does not,
    // because Reseal would put the right size back.
    std::vector<Damage> damages = {
        {"empty", [](const std::string&, const Layout&) { return std::string(); }},
        {"wrong magic", [](std::string b, const Layout&) { SetDword(b, 0, 0x43505642); return Reseal(b); }},
        {"an older format version", [](std::string b, const Layout&) { SetDword(b, 4, Dword(b, 4) - 1); return Reseal(b); }},
        {"another manager version",
         [](std::string b, const Layout&) { SetDword(b, 20, Dword(b, 20) + 1); return Reseal(b); }},
        {"written under other record checks",
         [](std::string b, const Layout&) { SetDword(b, 24, Dword(b, 24) - 1); return Reseal(b); }},
        {"sentence length far too large",
         [](std::string b, const Layout& l) { SetDword(b, l.reasonUnits, 0x00FFFFFF); return Reseal(b); }},
        {"a registered module with a sentence",
         [](std::string b, const Layout& l) { SetDword(b, l.reasonUnits, 1); return Reseal(b); }},
        {"other architecture",
         [](std::string b, const Layout&) { SetDword(b, 8, Dword(b, 8) == 0x014C ? 0x8664 : 0x014C); return Reseal(b); }},
        {"module count far too large", [](std::string b, const Layout&) { SetDword(b, 12, 0x7FFFFFFF); return Reseal(b); }},
        {"module count one more", [](std::string b, const Layout&) { SetDword(b, 12, Dword(b, 12) + 1); return Reseal(b); }},
        {"size field wrong", [](std::string b, const Layout&) { SetDword(b, 16, Dword(b, 16) + 1); return b; }},
        {"path length far too large",
         [](std::string b, const Layout& l) { SetDword(b, l.pathUnits, 0x00FFFFFF); return Reseal(b); }},
        {"path too long", [](std::string b, const Layout& l) { SetDword(b, l.pathUnits, 300); return Reseal(b); }},
        {"path without terminator",
         [](std::string b, const Layout& l) { b[l.terminator] = 'x'; return Reseal(b); }},
        {"record count far too large",
         [](std::string b, const Layout& l) { SetDword(b, l.recordCount, 0x10000000); return Reseal(b); }},
        {"record name without terminator",
         [](std::string b, const Layout& l) {
             // Fills 128 bytes, 64 units, with 'n' in the low byte and 0 in the high one, so none
             // of these units is a terminator.
             for (size_t i = 0; i < 128; i += 2) {
                 b[l.firstRecordName + i] = 'n';
                 b[l.firstRecordName + i + 1] = 0;
             }
             return Reseal(b);
         }},
        {"the same module twice",
         [](std::string b, const Layout& l) {
             // The copy goes in directly behind its original and the module count rises with it;
             // otherwise the file would fail for a wrong count or leftover bytes instead of for
             // the repeated module.
             std::string module = b.substr(l.firstModule, l.moduleEnd - l.firstModule);
             b.insert(l.moduleEnd, module);
             SetDword(b, 12, Dword(b, 12) + 1);
             return Reseal(b);
         }},
        {"bytes after the last module",
         [](std::string b, const Layout&) { b.insert(b.size() - 4, "tail"); return Reseal(b); }},
        {"100 MB of noise",
         [](const std::string&, const Layout&) {
             std::string noise(100u * 1024u * 1024u, '\0');
             // The fixed seed makes the same noise in each run, so a failure can be repeated. The
             // size is a multiple of 4, so the last copy in the loop ends exactly at the end of
             // the string.
             std::mt19937 random(7);
             for (size_t i = 0; i < noise.size(); i += 4) {
                 DWORD value = random();
                 std::memcpy(&noise[i], &value, 4);
             }
             return noise;
         }},
    };
    // Spreads at most 11 cuts over the file, starting at 1 because the empty file has its own
    // entry. For 1100 bytes the step is 101 and the cuts run 1, 102, up to 1011.
    for (size_t cut = 1; cut < size; cut += size / 11 + 1) {
        damages.push_back({"truncated at " + std::to_string(cut),
                           [cut](const std::string& b, const Layout&) { return b.substr(0, cut); }});
    }
    // At most 23 flips, the first in the header: 1100 bytes give a step of 48 and offsets 0 to
    // 1056. XOR with a nonzero value changes the byte whatever it held, and without Reseal the
    // stored checksum no longer fits.
    for (size_t at = 0; at < size; at += size / 23 + 1) {
        damages.push_back({"byte " + std::to_string(at) + " flipped", [at](std::string b, const Layout&) {
                               b[at] = static_cast<char>(b[at] ^ 0x41);
                               return b;
                           }});
    }
    // The steps above need not land on the last byte. It belongs to the stored checksum, so here
    // the contents are intact and only the sum is wrong.
    damages.push_back({"last byte flipped", [](std::string b, const Layout&) {
                           b.back() = static_cast<char>(b.back() ^ 1);
                           return b;
                       }});
    return damages;
}

class DamagedCache : public CacheFixture {};

TEST_F(DamagedCache, IsIgnoredWholeWithOneLineAndRewrittenValid) {
    constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    tree.MakeDir(L"sub");
    LayPlugin(tree, L"AVPlugin_A.dll", ModuleWith(3, 71));
    LayPlugin(tree, L"sub\\AVPlugin_B.dll", ModuleWith(2, 72));
    tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"AVPlugin_Refused.dll");
    // Made with flags 0, so this scan is given no cache file; its registry is the measure for
    // every scan below.
    std::vector<AVPluginDesc> expected = DefaultRegistry();
    Scan(kWarm).Reset();
    const std::string valid = ReadBytes(CacheFile());
    ASSERT_TRUE(CacheFileValid(CacheFile()));
    const Layout layout = Locate(valid);
    // Zero would mean that Locate found no module with records, and the damages would then write
    // to the default offsets, some of them in the header.
    ASSERT_NE(layout.recordCount, 0u);

    for (const Damage& damage : Damages(valid.size())) {
        SCOPED_TRACE(damage.what);
        std::string damaged = damage.make(valid, layout);
        // A damage that changed nothing would leave a valid file, and the refusal expected below
        // would not come.
        ASSERT_NE(damaged, valid);
        ASSERT_TRUE(WriteBytes(CacheFile(), damaged));
        // Cleared right before the scan, so the counts below are of this scan's lines alone.
        host.ClearLines();
        Scanned scanned = Scan(kWarm);
        EXPECT_TRUE(SameRegistry(Snapshot(scanned.Get()), expected));
        std::vector<std::wstring> lines = Lines();
        // The two counts belong together: one cache line in all, and that line is the refusal
        // naming this file. The reason is left open here; the second test checks the wording.
        EXPECT_EQ(LinesContaining(lines, L"RegistryCache,"), 1);
        EXPECT_EQ(LinesContaining(lines, L"RegistryCache,file ignored,CacheFile = " + CacheFile() + L",Reason = "), 1);
        for (const Status& status : Statuses(scanned.Get())) {
            EXPECT_EQ(status.flags, 0u) << "nothing of a damaged file is trusted";
        }
        // The manager is released before the file is checked and scanned again, so the next scan
        // works from what this one left on disk.
        scanned.Reset();
        EXPECT_TRUE(CacheFileValid(CacheFile()));

        host.ClearLines();
        Scanned next = Scan(kWarm);
        EXPECT_TRUE(SameRegistry(Snapshot(next.Get()), expected));
        // A file that is taken is not logged, so a single cache line here would mean that the
        // rewritten file was refused or otherwise remarked on.
        EXPECT_EQ(LinesContaining(Lines(), L"RegistryCache,"), 0);
        EXPECT_EQ(Statuses(next.Get())[0].flags, AVMODULEF_REMEMBERED) << "the rewritten file is taken";
    }
}

// The modules of a valid file, each with where its fields lie, as a reader
// of the format walks them: after the records, the verdict's flags, time,
// sentence length and sentence with its terminator.
struct ModuleSpan {
    size_t start = 0;
    DWORD units = 0;
    size_t recordCount = 0;  // where its record count lies
    DWORD records = 0;
    size_t end = 0;
    // Where record r starts, its index first and its description behind it. Record(records) is one
    // past the last record, which is where the verdict begins.
    size_t Record(DWORD r) const { return recordCount + 4 + r * (4 + sizeof(AVPluginDesc)); }
};

// The same walk as in Locate, but it keeps every module, those without records too. It checks no
// bounds either, so it is only for files known to be valid.
std::vector<ModuleSpan> Modules(const std::string& bytes) {
    std::vector<ModuleSpan> modules;
    size_t at = 32;
    for (DWORD module = 0; module < Dword(bytes, 12); ++module) {
        ModuleSpan span;
        span.start = at;
        span.units = Dword(bytes, at);
        span.recordCount = at + 4 + (span.units + 1) * 2 + 8 + 8 + 4 + 4;
        span.records = Dword(bytes, span.recordCount);
        size_t verdict = span.Record(span.records);
        span.end = verdict + 4 + 8 + 4 + (Dword(bytes, verdict + 12) + 1) * 2;
        modules.push_back(span);
        at = span.end;
    }
    return modules;
}

// One more module entry after the last, remembered as refused, its path
// written as given (terminator included) and its length field saying units,
// its verdict's sentence the one given.
std::string WithEntry(std::string bytes, const std::wstring& path, DWORD units,
                      const std::wstring& sentence = L"Refused.") {
    std::string entry(4, '\0');
    SetDword(entry, 0, units);
    // The length comes from size(), not from a search for NUL, so a NUL placed inside the path is
    // written too, and the + 1 adds the terminator.
    entry.append(reinterpret_cast<const char*>(path.c_str()), (path.size() + 1) * sizeof(wchar_t));
    // Size at 0, time at 8, state at 16, detail at 20 and record count at 24; what is not set
    // below stays 0. With a 60-unit path and the default sentence the whole entry takes 4 + 122 +
    // 28 + 16 + 18 = 188 bytes.
    std::string fields(8 + 8 + 4 + 4 + 4, '\0');
    SetDword(fields, 0, 4096);               // size
    SetDword(fields, 16, 3);                 // remembered as refused
    SetDword(fields, 20, 0x80004005);        // E_FAIL
    entry += fields;                         // no records
    std::string verdict(4 + 8 + 4, '\0');
    SetDword(verdict, 4, 1);                 // given at some time
    SetDword(verdict, 12, static_cast<DWORD>(sentence.size()));
    entry += verdict;
    entry.append(reinterpret_cast<const char*>(sentence.c_str()), (sentence.size() + 1) * sizeof(wchar_t));
    // Goes in ahead of the four checksum bytes and so becomes the last module. The count has to
    // rise with it, or the entry would be read as bytes after the last module.
    bytes.insert(bytes.size() - 4, entry);
    SetDword(bytes, 12, Dword(bytes, 12) + 1);
    return Reseal(bytes);
}

// A fault behind a right checksum, as a faulty build or a damaged and
// resealed file would hold it; an empty reason: the file is valid and taken.
struct SealedFault {
    std::string what;
    std::function<std::string(const std::string& valid, const std::vector<ModuleSpan>& modules)> make;
    // Written without its closing full stop, which the test adds when it builds the expected line.
    std::wstring reason;
};

TEST_F(DamagedCache, AFaultBehindARightChecksumIgnoresTheFileWholeAndSaysWhy) {
    constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;
    tree.MakeDir(L"sub");
    LayPlugin(tree, L"AVPlugin_A.dll", ModuleWith(3, 73));
    LayPlugin(tree, L"sub\\AVPlugin_B.dll", ModuleWith(2, 74));  // in a subfolder: the file's last module
    std::vector<AVPluginDesc> expected = DefaultRegistry();
    Scan(kWarm).Reset();
    const std::string valid = ReadBytes(CacheFile());
    ASSERT_TRUE(CacheFileValid(CacheFile()));
    const std::vector<ModuleSpan> modules = Modules(valid);
    // The faults rely on this shape: the first module needs two records whose indexes can be
    // changed, and the last must end right at the checksum so that one record more cannot fit.
    ASSERT_EQ(modules.size(), 2u);
    ASSERT_EQ(modules.front().records, 3u);
    ASSERT_EQ(modules.back().records, 2u);
    ASSERT_EQ(modules.back().end + 4, valid.size());

    // A path of units units, none of them NUL: the root and a long name.
    const std::wstring root = tree.Root();
    // Pads the name so that the whole path has exactly units units: a root of 40 and units of 60
    // give 16 times 'p' and ".dll". units must be at least root.size() + 4, or the unsigned
    // subtraction wraps.
    auto pathOf = [root](size_t units) { return root + std::wstring(units - root.size() - 4, L'p') + L".dll"; };
    // Limits are tried from both sides: 259 path units and 127 sentence units are taken, one more
    // of either is refused. The lambdas hold pathOf and root by reference, so the table must not
    // outlive this test body.
    const std::vector<SealedFault> faults = {
        {"an entry whose path has 259 units",
         [&](const std::string& b, const std::vector<ModuleSpan>&) { return WithEntry(b, pathOf(259), 259); }, L""},
        {"an entry whose path has 260 units",
         [&](const std::string& b, const std::vector<ModuleSpan>&) { return WithEntry(b, pathOf(260), 260); },
         L"a module path has an impossible length"},
        {"a NUL inside a path before its stated length",
         [&](const std::string& b, const std::vector<ModuleSpan>&) {
             std::wstring path = pathOf(60);
             // Lands among the padding, so the path keeps its 60 units and its terminator, and the
             // stated length still fits. Only the early NUL is wrong.
             path[root.size() + 3] = L'\0';
             return WithEntry(b, path, 60);
         },
         L"a module path is not terminated"},
        {"two records of one module with the same index",
         [](std::string b, const std::vector<ModuleSpan>& m) {
             // Gives the second record the first one's index. Indexes have to rise strictly within
             // a module, so equal ones are refused as well as falling ones.
             SetDword(b, m.front().Record(1), Dword(b, m.front().Record(0)));
             return Reseal(b);
         },
         L"a plugin record fails the record checks"},
        {"a record's index below the one before it",
         [](std::string b, const std::vector<ModuleSpan>& m) {
             // Swaps the indexes of the first two records and leaves their descriptions in place,
             // so the same indexes are present and only their order is wrong.
             DWORD first = Dword(b, m.front().Record(0));
             SetDword(b, m.front().Record(0), Dword(b, m.front().Record(1)));
             SetDword(b, m.front().Record(1), first);
             return Reseal(b);
         },
         L"a plugin record fails the record checks"},
        {"a sentence of 127 units",
         [&](const std::string& b, const std::vector<ModuleSpan>&) {
             // 127 units and the terminator make 128, the length that reason in AVModuleStatus is
             // read with.
             return WithEntry(b, pathOf(60), 60, std::wstring(127, L's'));
         },
         L""},
        {"a sentence of 128 units",
         [&](const std::string& b, const std::vector<ModuleSpan>&) {
             return WithEntry(b, pathOf(60), 60, std::wstring(128, L's'));
         },
         L"a module's verdict is not valid"},
        {"a refused entry without a sentence",
         [&](const std::string& b, const std::vector<ModuleSpan>&) { return WithEntry(b, pathOf(60), 60, L""); },
         L"a module's verdict is not valid"},
        {"a registered entry with a sentence",
         [](std::string b, const std::vector<ModuleSpan>& m) {
             const size_t verdict = m.back().Record(m.back().records);  // flags, time, length, sentence
             const std::wstring sentence = L"Registered.";
             SetDword(b, verdict + 12, static_cast<DWORD>(sentence.size()));
             // The text goes in ahead of the terminator already there, which then ends it, and the
             // length field agrees. The entry is well formed, and its only fault is that a
             // registered module has a sentence.
             b.insert(verdict + 16, reinterpret_cast<const char*>(sentence.c_str()), sentence.size() * sizeof(wchar_t));
             return Reseal(b);
         },
         L"a module's verdict is not valid"},
        {"a record count one more than the last module holds",
         [](std::string b, const std::vector<ModuleSpan>& m) {
             // Behind the last module's two records lie only its verdict and the checksum, 18 + 4
             // bytes when the sentence is empty, far fewer than a third record takes.
             SetDword(b, m.back().recordCount, m.back().records + 1);
             return Reseal(b);
         },
         L"a module records more plugins than the file can hold"},
    };
    for (const SealedFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        std::string sealed = fault.make(valid, modules);
        ASSERT_NE(sealed, valid);
        ASSERT_TRUE(WriteBytes(CacheFile(), sealed));
        // CacheFileValid accepts these files although their entries are at fault, so a refusal
        // below comes from the checks on the entries, not from the size or checksum.
        ASSERT_TRUE(CacheFileValid(CacheFile())) << "the checksum is right";
        host.ClearLines();
        Scanned scanned = Scan(kWarm);
        EXPECT_TRUE(SameRegistry(Snapshot(scanned.Get()), expected));
        std::vector<std::wstring> lines = Lines();
        std::vector<Status> statuses = Statuses(scanned.Get());
        // Entries added by WithEntry name files that are not in the tree, so the list still has
        // just the two modules laid above, whether the file is taken or not.
        ASSERT_EQ(statuses.size(), 2u);
        if (fault.reason.empty()) {
            EXPECT_EQ(LinesContaining(lines, L"RegistryCache,"), 0);
            for (const Status& status : statuses) {
                // Deferred means the module was answered for from the file without being loaded,
                // which shows that the file was used and not merely passed over in silence.
                EXPECT_EQ(status.state, AVMODULE_DEFERRED) << "the file is taken";
            }
        } else {
            // As in the first test there must be one cache line in all, but here it has to carry
            // the exact reason, so a fault caught by the wrong check fails too.
            EXPECT_EQ(LinesContaining(lines, L"RegistryCache,"), 1);
            EXPECT_EQ(LinesContaining(lines, L"RegistryCache,file ignored,CacheFile = " + CacheFile() +
                                                 L",Reason = " + fault.reason + L"."),
                      1);
            for (const Status& status : statuses) {
                EXPECT_EQ(status.state, AVMODULE_LOADED) << "nothing of the file is trusted";
                EXPECT_EQ(status.flags, 0u);
            }
        }
        scanned.Reset();
        EXPECT_TRUE(CacheFileValid(CacheFile()));
    }
}

}  // namespace

// Parallel probes register what a sequential scan registers: over trees
// generated from a seed (modules in the root and in subfolders, the same
// file name in several folders, so identifiers repeat across modules,
// slow modules early in the walk so that later ones answer first, files
// that are no module, and modules that crash, hang or describe too much),
// an isolated scan with 1, 2 and 8 probes gives the registry of a default
// scan of the same tree without its hostile modules, and the module list
// in walk order.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "ProbeModules.h"
#include "ProbeTestSupport.h"

using namespace cache_tests;

namespace {

struct Kind {
    const wchar_t* module;  // null: a file that is no module
    bool hostile;           // not in the default scan's twin: it would end or stall the host
    bool hangs;
};
const Kind kKinds[] = {
    {AVPM_HOSTILE_GOOD_DLL, false, false},       {AVPM_HOSTILE_GOOD_DLL, false, false},
    {AVPM_HOSTILE_SLOW_50_DLL, false, false},    {nullptr, false, false},
    {AVPM_HOSTILE_COUNT_AV_DLL, true, false},    {AVPM_HOSTILE_MANY_RECORDS_DLL, true, false},
    {AVPM_HOSTILE_ATTACH_HANG_DLL, true, true},
};

class ParallelRegistry : public CacheFixture {
protected:
    // Lays the tree of seed into into, and its modules but the hostile ones into twin.
    void Lay(unsigned seed, TempTree& into, TempTree& twin) {
        std::mt19937 random(seed);
        const std::wstring folders[] = {L"", L"a\\", L"b\\"};
        into.MakeDir(L"a");
        into.MakeDir(L"b");
        twin.MakeDir(L"a");
        twin.MakeDir(L"b");
        // Slow modules first in the root's walk, so that with several probes the later ones answer first.
        for (int i = 0; i < 2; ++i) {
            std::wstring name = L"AVPlugin_0Slow" + std::to_wstring(i) + L".dll";
            into.CopyModule(AVPM_HOSTILE_SLOW_50_DLL, name);
            twin.CopyModule(AVPM_HOSTILE_SLOW_50_DLL, name);
        }
        bool hung = false;
        for (int i = 0; i < 18; ++i) {
            const Kind& kind = kKinds[random() % (sizeof kKinds / sizeof kKinds[0])];
            if (kind.hangs && hung) continue;  // one timeout per tree is enough
            hung = hung || kind.hangs;
            // A name shared by several folders makes the same identifiers in each.
            std::wstring name = L"AVPlugin_Gen" + std::to_wstring(random() % 8) + L".dll";
            std::wstring relative = folders[random() % 3] + name;
            if (GetFileAttributesW(into.Path(relative).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
            if (kind.module == nullptr) {
                into.WriteFile(relative, "not a module");
                twin.WriteFile(relative, "not a module");
                continue;
            }
            into.CopyModule(kind.module, relative);
            if (!kind.hostile) twin.CopyModule(kind.module, relative);
        }
    }

    struct Outcome {
        std::vector<AVPluginDesc> registry;
        std::vector<std::wstring> modules;
        std::vector<DWORD> states;
    };
    Outcome ScanWith(const std::wstring& root, DWORD flags, DWORD probes) {
        Outcome outcome;
        Scanned scanned(manager.Module(), host.AsHost());
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        std::wstring file = CacheFile();
        options.cacheFile = (flags & AVSCAN_CACHE) != 0 ? file.c_str() : nullptr;
        // Far above what a good module takes on a loaded machine: only the hanging module times out.
        options.probeTimeoutMs = 1500;
        options.probes = probes;
        EXPECT_EQ(scanned->SetScanOptions(&options), S_OK);
        InitChecked(scanned.Get(), root.c_str());
        outcome.registry = Snapshot(scanned.Get());
        for (const Status& status : Statuses(scanned.Get())) {
            outcome.modules.push_back(status.path);
            outcome.states.push_back(status.state);
        }
        return outcome;
    }
};

TEST_F(ParallelRegistry, EqualsASequentialAndADefaultScansForOneTwoAndEightProbes) {
    for (unsigned seed : {7u, 11u}) {
        SCOPED_TRACE(seed);
        TempTree generated;
        TempTree twin;
        Lay(seed, generated, twin);
        const std::vector<AVPluginDesc> expected = DefaultRegistry(twin.Root());
        ASSERT_GE(expected.size(), 8u);
        const DWORD modes[] = {AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE, AVSCAN_ISOLATE,
                               AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE};
        for (DWORD flags : modes) {
            SCOPED_TRACE(flags);
            DeleteFileW(CacheFile().c_str());
            const Outcome sequential = ScanWith(generated.Root(), flags, 1);
            EXPECT_TRUE(SameRegistry(sequential.registry, expected));
            for (DWORD probes : {2u, 8u}) {
                SCOPED_TRACE(probes);
                DeleteFileW(CacheFile().c_str());
                const Outcome parallel = ScanWith(generated.Root(), flags, probes);
                EXPECT_TRUE(SameRegistry(parallel.registry, expected)) << "the registry is not the sequential one";
                EXPECT_EQ(parallel.modules, sequential.modules) << "the module list is not in walk order";
                EXPECT_EQ(parallel.states, sequential.states);
            }
        }
    }
}

}  // namespace

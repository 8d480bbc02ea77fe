// Isolated scans short of memory, with the module's code linked in so that
// its allocations can fail: over a tree with modules that crash and end
// their process in DllMain, the host lives, nothing is loaded into it that
// the probe did not describe, and a module that went without memory is
// refused with E_OUTOFMEMORY, this scan only.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager2.h"
#include "probe/ProbeProtocol.h"
#include "AllocHook/AllocationHook.h"
#include "CoreManager.h"
#include "probe/ProbeClient.h"
#include "registry/ModuleStatus.h"
#include "ProbeModules.h"
#include "ProbeTestSupport.h"

using namespace allochook;
using testing_support::ManagerHandle;

namespace {

struct ModuleState {
    DWORD state;
    DWORD flags;
    HRESULT detail;
    LONG plugins;
    std::wstring path;
    std::wstring reason;
};

std::vector<ModuleState> States(IAVPluginManager2* manager) {
    std::vector<ModuleState> states;
    for (LONG i = 0, count = manager->GetModuleCount(); i < count; ++i) {
        AVModuleStatus status = {};
        status.cbSize = sizeof status;
        EXPECT_EQ(manager->GetModuleStatus(i, &status), S_OK);
        status.path[MAX_PATH - 1] = L'\0';
        status.reason[127] = L'\0';
        states.push_back({status.state, status.flags, status.detail, status.plugins, status.path, status.reason});
    }
    return states;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c < 128 ? c : '?');
    return out;
}

struct Mode {
    const char* what;
    DWORD flags;
};
const Mode kModes[] = {
    {"Isolate", AVSCAN_ISOLATE},
    {"IsolateCacheLoadOnUse", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE},
};

class IsolatedWithoutMemory : public testing_support::ManagerTest {
protected:
    void SetUp() override {
        testing_support::ManagerTest::SetUp();
        if (HasFatalFailure()) return;
        manager.Reset();
        tree.MakeDir(L"plugins\\bad");
        tree.MakeDir(L"plugins\\sub");
        // The bad modules have a folder of their own: the file their DllMain
        // writes names the process that loaded them.
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"plugins\\AVPlugin_GoodA.dll");
        tree.CopyModule(AVPM_HOSTILE_ATTACH_AV_DLL, L"plugins\\bad\\AVPlugin_CrashesInDllMain.dll");
        tree.CopyModule(AVPM_HOSTILE_EXIT_DLL, L"plugins\\bad\\AVPlugin_EndsInDllMain.dll");
        tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"plugins\\sub\\AVPlugin_GoodB.dll");
        root = tree.Path(L"plugins\\");
        cacheFile = tree.Path(L"plugins.cache");
    }

    // A fresh manager of the module's code, its options set; a cold start.
    void Make(ManagerHandle& made, DWORD flags) {
        DeleteFileW(cacheFile.c_str());
        made.Create(host.AsHost());
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        options.cacheFile = (flags & AVSCAN_CACHE) != 0 ? cacheFile.c_str() : nullptr;
        options.probeTimeoutMs = 10000;
        ASSERT_EQ(made->SetScanOptions(&options), S_OK);
        host.ClearLines();
    }

    // What a scan that ran short of memory may leave: modules registered
    // only from a described probe verdict, the bad ones never in this
    // process, and a good module otherwise refused for want of memory.
    void ExpectNothingUnprobed(ManagerHandle& made) {
        std::vector<std::wstring> lines = host.Lines();
        LONG probedPlugins = 0;
        for (const ModuleState& module : States(made.object)) {
            SCOPED_TRACE(Narrow(module.path));
            bool bad = module.path.find(L"\\bad\\") != std::wstring::npos;
            bool registered = module.state == AVMODULE_LOADED || module.state == AVMODULE_DEFERRED;
            if (registered) {
                EXPECT_FALSE(bad);
                EXPECT_NE(module.flags & AVMODULEF_PROBED, 0u);
                bool described = false;
                for (const std::wstring& line : lines) {
                    described = described || (line.find(L"Verdict = described") != std::wstring::npos &&
                                              line.find(module.path) != std::wstring::npos);
                }
                EXPECT_TRUE(described) << "registered without a described verdict";
                probedPlugins += module.plugins;
            } else if (!bad && !module.path.empty()) {  // (without memory for its path, which it was is unknown)
                EXPECT_EQ(module.state, static_cast<DWORD>(AVMODULE_REFUSED));
                EXPECT_EQ(module.detail, E_OUTOFMEMORY) << std::hex << module.detail << " " << Narrow(module.reason);
            }
        }
        EXPECT_EQ(made->GetPluginCount(), probedPlugins) << "plugins of a module the probe did not describe";
        EXPECT_NE(probe_tests::ReadNumber(tree.Path(L"plugins\\bad\\loaded-by.pid")), GetCurrentProcessId())
            << "a bad module was loaded into the host";
        EXPECT_TRUE(probe_tests::ChildProcesses(AVPluginManager::Probe::kProgramName).empty());
    }

    // With memory again, the next scan probes and registers every good
    // module: nothing refused for want of memory was remembered.
    void ExpectTheNextScanWhole(DWORD flags) {
        ManagerHandle next;
        next.Create(host.AsHost());
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = flags;
        options.cacheFile = (flags & AVSCAN_CACHE) != 0 ? cacheFile.c_str() : nullptr;
        options.probeTimeoutMs = 10000;
        ASSERT_EQ(next->SetScanOptions(&options), S_OK);
        host.ClearLines();
        ASSERT_EQ(next->InitPlugins(root.c_str()), S_OK);
        EXPECT_EQ(next->GetPluginCount(), 4);
        ExpectNothingUnprobed(next);
    }

    std::wstring root;
    std::wstring cacheFile;
};

class EveryAllocationInTurn : public IsolatedWithoutMemory, public testing::WithParamInterface<Mode> {};

TEST_P(EveryAllocationInTurn, TheHostLivesAndNothingIsLoadedUnprobed) {
    const DWORD flags = GetParam().flags;
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        long before = OutstandingNothrowBlocks();
        bool happened = false;
        {
            ManagerHandle made;
            Make(made, flags);
            if (HasFatalFailure()) return;
            {
                AllocationFailure failure(nth);
                made->InitPlugins(root.c_str());
                happened = failure.Happened();
            }
            ExpectNothingUnprobed(made);
        }
        EXPECT_EQ(OutstandingNothrowBlocks(), before) << "blocks kept after the manager was destroyed";
        if (HasFailure()) return;  // one failing allocation tells it; the rest would repeat it
        if (!happened) {
            EXPECT_GT(nth, 20) << "the scan made too few allocations to be tested";
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, EveryAllocationInTurn, testing::ValuesIn(kModes), testing_support::CaseName);

// The probe client's own blocks refused wherever they are asked for: the
// client itself (no probe at all) or a described module's records.
struct ClientBlock {
    const char* what;
    unsigned long bytes;
    bool probed;         // the good modules met the probe
    const wchar_t* reason;
};
const ClientBlock kClientBlocks[] = {
    {"TheProbeClient", sizeof(AVPluginManager::ProbeClient), false, L"There was not enough memory to load the module."},
    {"TheRecordsOfAnAnswer", 2 * sizeof(AVPluginManager::Probe::AnswerRecord), true,
     L"There was no memory for the probe's answer."},
};

class ProbeClientWithoutMemory : public IsolatedWithoutMemory,
                                 public testing::WithParamInterface<std::tuple<ClientBlock, Mode>> {};

TEST_P(ProbeClientWithoutMemory, ModulesAreRefusedWithOutOfMemoryAndNeverLoadedUnprobed) {
    const ClientBlock& block = std::get<0>(GetParam());
    const DWORD flags = std::get<1>(GetParam()).flags;
    {
        ManagerHandle made;
        Make(made, flags);
        ASSERT_FALSE(HasFatalFailure());
        {
            SizedAllocationFailure failure(block.bytes);
            EXPECT_EQ(made->InitPlugins(root.c_str()), S_OK);
            EXPECT_TRUE(failure.Happened());
        }
        EXPECT_EQ(made->GetPluginCount(), 0);
        std::vector<ModuleState> states = States(made.object);
        ASSERT_EQ(states.size(), 4u);
        for (const ModuleState& module : states) {
            SCOPED_TRACE(Narrow(module.path));
            // Without a client even the bad modules go unprobed, refused as the good ones are.
            if (block.probed && module.path.find(L"\\bad\\") != std::wstring::npos) continue;
            EXPECT_EQ(module.state, static_cast<DWORD>(AVMODULE_REFUSED));
            EXPECT_EQ(module.detail, E_OUTOFMEMORY) << std::hex << module.detail;
            EXPECT_EQ(module.flags, block.probed ? static_cast<DWORD>(AVMODULEF_PROBED) : 0u);
            EXPECT_EQ(module.reason, block.reason) << Narrow(module.reason);
        }
        ExpectNothingUnprobed(made);
    }
    ExpectTheNextScanWhole(flags);
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeClientWithoutMemory,
                         testing::Combine(testing::ValuesIn(kClientBlocks), testing::ValuesIn(kModes)),
                         [](const testing::TestParamInfo<std::tuple<ClientBlock, Mode>>& param) {
                             return std::string(std::get<0>(param.param).what) + "_" + std::get<1>(param.param).what;
                         });

}  // namespace

namespace {

// A module the scan has no memory to list still has its status index in its
// events: it is told as the module it is, never with the index -1 that the
// scan-wide events carry.
struct EventSeen {
    DWORD event;
    LONG index;
    DWORD state;
};

DWORD STDMETHODCALLTYPE KeepEvent(void* context, const AVScanProgress* progress) {
    static_cast<std::vector<EventSeen>*>(context)->push_back({progress->event, progress->index, progress->state});
    return AVSCANCB_CONTINUE;
}

const Mode kListModes[] = {
    {"Default", 0},
    {"Cache", AVSCAN_CACHE},
    {"Isolate", AVSCAN_ISOLATE},
    {"IsolateCacheLoadOnUse", AVSCAN_ISOLATE | AVSCAN_CACHE | AVSCAN_LOAD_ON_USE},
};

class UnlistedModule : public testing_support::ManagerTest, public testing::WithParamInterface<Mode> {};

TEST_P(UnlistedModule, IsToldWithItsIndexNotTheScanWideOne) {
    manager.Reset();
    tree.MakeDir(L"plugins\\sub");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"plugins\\AVPlugin_GoodA.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"plugins\\AVPlugin_GoodB.dll");
    tree.CopyModule(AVPM_HOSTILE_GOOD_DLL, L"plugins\\sub\\AVPlugin_GoodC.dll");
    const std::wstring cacheFile = tree.Path(L"plugins.cache");
    std::vector<EventSeen> events;
    {
        ManagerHandle made;
        made.Create(host.AsHost());
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        options.flags = GetParam().flags;
        options.cacheFile = (GetParam().flags & AVSCAN_CACHE) != 0 ? cacheFile.c_str() : nullptr;
        options.progress = KeepEvent;
        options.progressContext = &events;
        ASSERT_EQ(made->SetScanOptions(&options), S_OK);
        {
            SizedAllocationFailure failure(sizeof(AVPluginManager::ModuleRecord));
            EXPECT_EQ(made->InitPlugins(tree.Path(L"plugins\\").c_str()), S_OK);
            EXPECT_TRUE(failure.Happened());
        }
        EXPECT_EQ(made->GetModuleCount(), 0) << "no module could be listed";
    }
    int starts = 0;
    int dones = 0;
    for (const EventSeen& seen : events) {
        if (seen.event == AVSCANEV_MODULE_START || seen.event == AVSCANEV_MODULE_DONE) {
            EXPECT_GE(seen.index, 0) << "event " << seen.event;
            starts += seen.event == AVSCANEV_MODULE_START ? 1 : 0;
            dones += seen.event == AVSCANEV_MODULE_DONE ? 1 : 0;
        } else if (seen.event == AVSCANEV_BEGIN || seen.event == AVSCANEV_END) {
            EXPECT_EQ(seen.index, -1) << "event " << seen.event;
        }
    }
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(dones, 3);
}

INSTANTIATE_TEST_SUITE_P(Scan, UnlistedModule, testing::ValuesIn(kListModes), testing_support::CaseName);

}  // namespace

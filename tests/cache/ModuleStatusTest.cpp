// IAVPluginManager2 in the default mode: the interface is there, its
// arguments are checked, and after a scan without options every module the
// scan met is listed in scan order, loaded or refused with the reason the
// log gives, while the scan's calls and lines stay those of IAVPluginManager.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheTestSupport.h"
#include "FromC.h"
#include "Reliability.h"

using namespace cache_tests;
using testing_support::BuiltModule;
using testing_support::HostedManager;

namespace {

// Holds one extra reference to the manager that the base fixture made, taken as its second
// interface. The tests scan through Init and read the results through this pointer; both reach the
// same object, so a scan started on one side shows in the list read on the other.
class ModuleStatus : public HostedManager {
protected:
    void SetUp() override {
        HostedManager::SetUp();
        second = Second(manager.Interface());
        ASSERT_NE(second, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after the assertion in SetUp has failed, and then there is no
        // reference to give back.
        if (second != nullptr) {
            second->Release();
        }
        HostedManager::TearDown();
    }
    IAVPluginManager2* second = nullptr;
};

// COM compares objects by their IUnknown pointers: whichever interface it is asked through, one
// object must answer IID_IUnknown with the same address.
TEST_F(ModuleStatus, TheSecondInterfaceIsTheSameObjectWithBothIdentities) {
    IAVPluginManager* first = nullptr;
    ASSERT_EQ(second->QueryInterface(IID_IAVPluginManager, reinterpret_cast<void**>(&first)), S_OK);
    EXPECT_EQ(static_cast<IAVPluginManager*>(second), first);  // IAVPluginManager2 begins with IAVPluginManager
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(manager->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    // Each successful QueryInterface above added a reference, so all three are returned here. The
    // fixture's own reference stays, and the next call still uses it.
    a->Release();
    b->Release();
    first->Release();
    EXPECT_EQ(second->GetModuleCount(), 0);
}

// Covers both states of the list: before a scan no index is valid, and after a scan of one module
// index 0 alone is.
TEST_F(ModuleStatus, ArgumentsAreChecked) {
    AVModuleStatus block;
    // Index 0 is out of range here as well, yet the answer is E_POINTER: a null block is reported
    // ahead of a bad index.
    EXPECT_EQ(second->GetModuleStatus(0, nullptr), E_POINTER);
    std::memset(&block, 0x5A, sizeof block);
    // The size is right, so the refusal that follows can come from the index alone.
    block.cbSize = sizeof block;
    EXPECT_EQ(second->GetModuleStatus(0, &block), E_INVALIDARG);  // no scan yet

    AddPlugin(L"AVPlugin_A.dll", 1, 1);
    Init(tree.Root());
    ASSERT_EQ(second->GetModuleCount(), 1);
    // With one module listed these are the index just below the range, the one just past its end,
    // and the largest LONG.
    for (LONG index : {-1L, 1L, 0x7FFFFFFFL}) {
        EXPECT_EQ(second->GetModuleStatus(index, &block), E_INVALIDARG) << index;
    }
    // The accepted size is 796, so 795 and 797 miss it by one byte on either side; a larger block
    // is refused just like a smaller one.
    for (DWORD size : {0ul, 795ul, 797ul, 20ul}) {
        AVModuleStatus untouched;
        std::memset(&untouched, 0x5A, sizeof untouched);
        untouched.cbSize = size;
        // The copy is taken after cbSize is set, so the comparison after the call covers the whole
        // block, including that field. A refused call must write nothing into the caller's memory.
        AVModuleStatus copy = untouched;
        EXPECT_EQ(second->GetModuleStatus(0, &untouched), E_INVALIDARG) << size;
        EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0) << "the block was changed for cbSize " << size;
    }
    // The block that was passed with bad indexes is used again without being refilled, so its
    // cbSize must have survived those refusals.
    EXPECT_EQ(second->GetModuleStatus(0, &block), S_OK);
}

// One edit to a valid request for the cache, and the answer it must get. The string parameter is
// the storage behind cacheFile: a change that assigns to it must set cacheFile again, because the
// old pointer may no longer be valid after the assignment.
struct OptionCase {
    const char* what;
    std::function<void(AVScanOptions&, std::wstring&)> change;
    HRESULT expected;
};

// All rows go to the same manager, one after another, which also shows that options may be set
// repeatedly while the registry is empty.
TEST_F(ModuleStatus, ScanOptionsAreCheckedBeforeTheyAreTaken) {
    const std::wstring good = tree.Path(L"plugins.cache");
    // Limits are tried on both sides. The timeout range includes its ends: 100 and 600,000 ms
    // pass, 99 and 600,001 do not. A cache path of 3 + 232 = 235 units passes and one of 3 + 233 =
    // 236 is refused. Load on use is accepted with isolation in place of the cache, while retrying
    // failed modules is refused without the cache even when isolated.
    const std::vector<OptionCase> cases = {
        {"cache", [](AVScanOptions&, std::wstring&) {}, S_OK},
        {"no flags", [](AVScanOptions& o, std::wstring&) { o.flags = 0; o.cacheFile = nullptr; }, S_OK},
        {"every flag that exists", [](AVScanOptions& o, std::wstring&) { o.flags = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE | AVSCAN_ISOLATE | AVSCAN_RETRY_FAILED; }, S_OK},
        {"cbSize short", [](AVScanOptions& o, std::wstring&) { o.cbSize -= 4; }, E_INVALIDARG},
        {"cbSize long", [](AVScanOptions& o, std::wstring&) { o.cbSize += 4; }, E_INVALIDARG},
        {"isolate with the cache", [](AVScanOptions& o, std::wstring&) { o.flags |= AVSCAN_ISOLATE; }, S_OK},
        {"isolate alone", [](AVScanOptions& o, std::wstring&) { o.flags = AVSCAN_ISOLATE; o.cacheFile = nullptr; }, S_OK},
        {"isolate and load on use", [](AVScanOptions& o, std::wstring&) { o.flags = AVSCAN_ISOLATE | AVSCAN_LOAD_ON_USE; }, S_OK},
        {"isolate and retry without the cache", [](AVScanOptions& o, std::wstring&) { o.flags = AVSCAN_ISOLATE | AVSCAN_RETRY_FAILED; }, E_INVALIDARG},
        {"isolate with a scanner", [](AVScanOptions& o, std::wstring&) { o.flags |= AVSCAN_ISOLATE; o.scanner = L"C:\\scan.exe"; }, S_OK},
        {"isolate with a relative scanner", [](AVScanOptions& o, std::wstring&) { o.flags |= AVSCAN_ISOLATE; o.scanner = L"scan.exe"; }, E_INVALIDARG},
        {"isolate with an empty scanner", [](AVScanOptions& o, std::wstring&) { o.flags |= AVSCAN_ISOLATE; o.scanner = L""; }, E_INVALIDARG},
        {"isolate with a scanner too long", [](AVScanOptions& o, std::wstring& f) { f = L"C:\\" + std::wstring(300, L's'); o.flags |= AVSCAN_ISOLATE; o.scanner = f.c_str(); }, E_INVALIDARG},
        {"isolate, timeout 100 ms", [](AVScanOptions& o, std::wstring&) { o.flags |= AVSCAN_ISOLATE; o.probeTimeoutMs = 100; }, S_OK},
        {"isolate, timeout 600,000 ms", [](AVScanOptions& o, std::wstring&) { o.flags |= AVSCAN_ISOLATE; o.probeTimeoutMs = 600000; }, S_OK},
        {"isolate, timeout 99 ms", [](AVScanOptions& o, std::wstring&) { o.flags |= AVSCAN_ISOLATE; o.probeTimeoutMs = 99; }, E_INVALIDARG},
        {"isolate, timeout 600,001 ms", [](AVScanOptions& o, std::wstring&) { o.flags |= AVSCAN_ISOLATE; o.probeTimeoutMs = 600001; }, E_INVALIDARG},
        {"unknown bit", [](AVScanOptions& o, std::wstring&) { o.flags |= 0x20; }, E_INVALIDARG},
        {"window events without a progress function", [](AVScanOptions& o, std::wstring&) { o.flags |= AVSCAN_ISOLATE | AVSCAN_WINDOW_EVENTS; }, E_INVALIDARG},
        {"high bit", [](AVScanOptions& o, std::wstring&) { o.flags |= 0x80000000u; }, E_INVALIDARG},
        {"load on use alone", [](AVScanOptions& o, std::wstring&) { o.flags = AVSCAN_LOAD_ON_USE; }, E_INVALIDARG},
        {"retry alone", [](AVScanOptions& o, std::wstring&) { o.flags = AVSCAN_RETRY_FAILED; }, E_INVALIDARG},
        {"null cache file", [](AVScanOptions& o, std::wstring&) { o.cacheFile = nullptr; }, E_INVALIDARG},
        {"empty cache file", [](AVScanOptions& o, std::wstring& f) { f.clear(); o.cacheFile = f.c_str(); }, E_INVALIDARG},
        {"relative cache file", [](AVScanOptions& o, std::wstring& f) { f = L"cache\\plugins.cache"; o.cacheFile = f.c_str(); }, E_INVALIDARG},
        {"drive-relative cache file", [](AVScanOptions& o, std::wstring& f) { f = L"C:plugins.cache"; o.cacheFile = f.c_str(); }, E_INVALIDARG},
        {"cache file too long", [](AVScanOptions& o, std::wstring& f) { f = L"C:\\" + std::wstring(300, L'c'); o.cacheFile = f.c_str(); }, E_INVALIDARG},
        // The longest cache path leaves room beside it for ".<process id>.loading" and ".<process id>.tmp".
        {"cache file of 235 units", [](AVScanOptions& o, std::wstring& f) { f = L"C:\\" + std::wstring(232, L'c'); o.cacheFile = f.c_str(); }, S_OK},
        {"cache file of 236 units", [](AVScanOptions& o, std::wstring& f) { f = L"C:\\" + std::wstring(233, L'c'); o.cacheFile = f.c_str(); }, E_INVALIDARG},
        {"scanner without isolation", [](AVScanOptions& o, std::wstring&) { o.scanner = L"C:\\scan.exe"; }, E_INVALIDARG},
        {"probe timeout without isolation", [](AVScanOptions& o, std::wstring&) { o.probeTimeoutMs = 1000; }, E_INVALIDARG},
    };
    for (const OptionCase& test : cases) {
        // A new copy per row keeps one row's edit from reaching the next, and it outlives the call
        // that reads cacheFile.
        std::wstring file = good;
        AVScanOptions options = {};
        options.cbSize = sizeof options;
        // Each row starts from this request, valid as it stands, so a refusal is due to what the
        // row changes.
        options.flags = AVSCAN_CACHE;
        options.cacheFile = file.c_str();
        test.change(options, file);
        EXPECT_EQ(second->SetScanOptions(&options), test.expected) << test.what;
    }
    EXPECT_EQ(second->SetScanOptions(nullptr), E_POINTER);

    // Once the registry holds a record the options are fixed.
    ASSERT_EQ(SetOptions(second, 0, L""), S_OK);
    // The options were just set back to no flags, so this scan does not run with those of the last
    // accepted row, the path of 235 units.
    AddPlugin(L"AVPlugin_A.dll", 1, 1);
    Init(tree.Root());
    // Even a request for no flags is refused from here on, though it would change nothing. A null
    // pointer still gets E_POINTER, so that check comes before the one for a filled registry.
    EXPECT_EQ(SetOptions(second, AVSCAN_CACHE, good), E_UNEXPECTED);
    EXPECT_EQ(SetOptions(second, 0, L""), E_UNEXPECTED);
    EXPECT_EQ(second->SetScanOptions(nullptr), E_POINTER);
}

// One module of the default mode's table: how it is laid out and what its status must be.
struct StatusCase {
    const char* what;
    std::function<std::wstring(TempTree&)> lay;  // returns the module's path
    DWORD state;
    HRESULT detail;
    LONG plugins;
    const wchar_t* reasonHolds = nullptr;  // what the reason must name, beyond being there
};

// The table is in the order the files are laid, which need not be scan order. Order is therefore
// checked against the log, and outcomes are looked up by path.
TEST_F(ModuleStatus, EveryModuleOfADefaultScanIsListedInScanOrderWithItsOutcome) {
    const std::vector<StatusCase> cases = {
        {"good", [](TempTree& t) { return LayPlugin(t, L"AVPlugin_Good.dll", ModuleWith(3, 11)); }, AVMODULE_LOADED, S_OK, 3},
        {"DllMain fails",
         [](TempTree& t) { return t.CopyModule(AVPM_DLLMAIN_FAILS_PLUGIN_DLL, L"AVPlugin_Init.dll"); },
         AVMODULE_REFUSED, HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED), 0, L"(error 1114)"},
        {"one export",
         [](TempTree& t) { return t.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"AVPlugin_One.dll"); },
         AVMODULE_REFUSED, E_FAIL, 0},
        {"count fails",
         [](TempTree& t) {
             TcModuleConfig config = ModuleWith(1, 12);
             // The module's own failure code must come through unchanged as the detail of its
             // status.
             config.countResult = E_ACCESSDENIED;
             return LayPlugin(t, L"AVPlugin_Count.dll", config);
         },
         AVMODULE_REFUSED, E_ACCESSDENIED, 0},
        {"count zero",
         [](TempTree& t) { return LayPlugin(t, L"AVPlugin_Zero.dll", ModuleWith(0, 13)); }, AVMODULE_REFUSED, E_FAIL, 0},
        {"every info fails",
         [](TempTree& t) {
             TcModuleConfig config = ModuleWith(2, 14);
             // Mask 3 has bits 0 and 1 set, so both descriptions fail. The module still counts as
             // loaded, with no plugins, unlike the row above, where a count of zero gets the
             // module refused.
             config.infoFailMask = 3;
             return LayPlugin(t, L"AVPlugin_NoInfo.dll", config);
         },
         AVMODULE_LOADED, S_OK, 0},
        {"one record refused",
         [](TempTree& t) {
             TcModuleConfig config = ModuleWith(2, 15);
             // A null function spoils the first of two records. The other is still registered, so
             // one plugin remains and the module is loaded.
             config.plugins[0].nullFunction = TC_FN_METHOD1;
             return LayPlugin(t, L"sub\\AVPlugin_Half.dll", config);
         },
         AVMODULE_LOADED, S_OK, 1},
        {"not a module", [](TempTree& t) { return t.WriteFile(L"sub\\AVPlugin_Text.dll", "not a module"); },
         AVMODULE_REFUSED, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), 0, L"(error 193)"},
        {"wrong machine",
         [](TempTree& t) { return t.CopyModule(AVPM_WRONG_MACHINE_DLL, L"sub\\AVPlugin_Other.dll"); },
         AVMODULE_REFUSED, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), 0, L"(error 193)"},
    };
    tree.MakeDir(L"sub");
    std::vector<std::wstring> paths;
    for (const StatusCase& test : cases) {
        // paths[i] belongs to cases[i]; the lookup by path further down relies on this pairing.
        paths.push_back(test.lay(tree));
    }
    Init(tree.Root());

    // Scan order is the order of the loader's first line per module.
    std::vector<std::wstring> order;
    const std::wstring first = L"TryLoadPluginDll,PluginDll = ";
    for (const std::wstring& line : Lines()) {
        if (line.compare(0, first.size(), first) == 0) {
            // Keeps what lies between the prefix and the last two characters of the line, which
            // follow the path.
            order.push_back(line.substr(first.size(), line.size() - first.size() - 2));
        }
    }
    std::vector<Status> statuses = Statuses(second);
    // Both sizes must agree before the loops below index one list by the other's positions, hence
    // assertions that stop the test.
    ASSERT_EQ(statuses.size(), cases.size());
    ASSERT_EQ(order.size(), statuses.size());
    LONG registered = 0;
    for (size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i].path, order[i]) << "module " << i << " out of scan order";
        // Summed over the modules this must equal the manager's own count: 3 from the good module
        // and 1 from the half refused one make 4, the others add 0.
        registered += statuses[i].plugins;
    }
    EXPECT_EQ(registered, manager->GetPluginCount());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Status* status = StatusOf(statuses, paths[i]);
        ASSERT_NE(status, nullptr) << cases[i].what;
        EXPECT_EQ(status->state, cases[i].state) << cases[i].what;
        EXPECT_EQ(status->detail, cases[i].detail) << cases[i].what;
        EXPECT_EQ(status->plugins, cases[i].plugins) << cases[i].what;
        EXPECT_EQ(status->flags, 0u) << cases[i].what;
        // A reason is expected unless the module registered something. The module whose
        // descriptions all fail is loaded with 0 plugins and must give one; the module that lost
        // one record of two registered the other and gives none.
        bool registeredSome = cases[i].state == AVMODULE_LOADED && cases[i].plugins > 0;
        EXPECT_EQ(status->reason.empty(), registeredSome) << cases[i].what << ": " << reliability::Utf8(status->reason);
        if (cases[i].reasonHolds != nullptr) {
            EXPECT_NE(status->reason.find(cases[i].reasonHolds), std::wstring::npos)
                << cases[i].what << ": " << reliability::Utf8(status->reason);
        }
    }
    // The default mode writes none of the cache's lines.
    EXPECT_EQ(LinesContaining(Lines(), L"RegistryCache,"), 0);
    EXPECT_EQ(LinesContaining(Lines(), L"from the cache"), 0);
}

// The list follows the scans that really run: a call that finds the manager initialized leaves it
// alone, and a new scan replaces it instead of adding to it.
TEST_F(ModuleStatus, AnAlreadyInitializedCallKeepsTheListAndAnEmptyScanReplacesIt) {
    AddPlugin(L"AVPlugin_A.dll", 1, 1);
    // This module is refused, but it still takes a place in the list, which makes the count 2.
    tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"AVPlugin_B.dll");
    Init(tree.Root());
    ASSERT_EQ(second->GetModuleCount(), 2);
    // The first module filled the registry, so this call does not scan. If it did, the two entries
    // would not remain, since neither module lies under this path.
    Init(tree.Path(L"elsewhere"));
    EXPECT_EQ(second->GetModuleCount(), 2);

    // A manager whose scan registered nothing scans again, and its list is that scan's.
    DestroyManager();
    manager.Create(host.AsHost());
    // The fixture's pointer came from the earlier manager, so the new one is asked for its own
    // interface, which this test releases itself.
    IAVPluginManager2* fresh = Second(manager.Interface());
    ASSERT_NE(fresh, nullptr);
    std::wstring empty = tree.MakeDir(L"empty");
    // Its refusal leaves the registry empty, which is what lets the later call on the same manager
    // scan again.
    tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"empty\\AVPlugin_C.dll");
    Init(empty);
    ASSERT_EQ(fresh->GetModuleCount(), 1);
    EXPECT_EQ(Statuses(fresh)[0].state, AVMODULE_REFUSED);
    // This scan meets the subfolder's module a second time. Appending to the old list would give 1
    // + 3 = 4 entries; replacing it gives 3.
    Init(tree.Root());
    std::vector<Status> statuses = Statuses(fresh);
    ASSERT_EQ(statuses.size(), 3u);  // the root's two, then the subfolder's one
    EXPECT_EQ(FileName(statuses[0].path), L"AVPlugin_A.dll");
    EXPECT_EQ(FileName(statuses[2].path), L"AVPlugin_C.dll");
    fresh->Release();
}

}  // namespace

namespace {

// The calls are made by code compiled as C, which reaches the methods through the function table
// by position and fills the results. A structure laid out differently there, or a slot out of
// place, would show up in these values.
TEST_F(ModuleStatus, AHostInCUsesTheSameLayoutsAndSlots) {
    LayPlugin(tree, L"AVPlugin_C.dll", ModuleWith(2, 21));
    std::wstring cacheFile = tree.Path(L"c.cache");
    CHostResults results;
    ScanFromC(manager.Interface(), tree.Root().c_str(), cacheFile.c_str(), &results);
    EXPECT_EQ(results.optionsSize, sizeof(AVScanOptions));
    // The same 796 bytes that GetModuleStatus insists on in cbSize, here as the C compiler counts
    // them.
    EXPECT_EQ(results.statusSize, 796u);
    EXPECT_EQ(results.query, S_OK);
    EXPECT_EQ(results.badOptions, E_INVALIDARG);
    EXPECT_EQ(results.goodOptions, S_OK);
    EXPECT_EQ(results.init, S_OK);
    EXPECT_EQ(results.modules, 1);
    EXPECT_EQ(results.status, S_OK);
    EXPECT_EQ(results.state, AVMODULE_LOADED);  // no cache entry yet: loaded as always
    EXPECT_EQ(results.plugins, 2);
    // Asked from C++ on the same manager, so the scan driven from C must have filled this registry
    // and no other.
    EXPECT_EQ(manager->GetPluginCount(), 2);
    EXPECT_TRUE(CacheFileValid(cacheFile));
}

}  // namespace

namespace {

// SetScanOptions called from a plugin's info export while a scan describes
// it: the manager whose scan runs refuses them even before its registry
// holds a record, and keeps the options it had; another manager, not
// scanning, takes them. Once a registry holds a record, its manager refuses them too.
struct InScanCase {
    const char* what;
    bool scanningManager;  // the export calls the manager whose scan runs, else another one
    HRESULT expected;
};

// The call has to come from inside a scan, so a test module makes it from its info export and its
// result is read back from the recorded events. Whether the options were really taken is then
// judged by a further scan, which writes the cache file or does not.
TEST_F(ModuleStatus, ScanOptionsAreRefusedWhileThatManagersScanRunsAndOnceItIsInitialized) {
    const std::wstring cacheFile = tree.Path(L"set.cache");
    // The only module: it sets the options while describing its first
    // plugin, then fails that description, so the registry stays empty and
    // the manager may scan again.
    TcModuleConfig setter = ModuleWith(1, 71);
    setter.infoFailMask = 1;
    // These fields tell the module to make the call and with what. The path is copied into the
    // configuration's own array, cut to MAX_PATH units with the terminator included.
    setter.setScanOptionsInInfo = 1;
    setter.scanOptionsFlags = AVSCAN_CACHE;
    lstrcpynW(setter.scanOptionsCacheFile, cacheFile.c_str(), MAX_PATH);
    // A folder of its own lets the first scans meet this module alone, while the scan of the root
    // at the end still finds it below.
    tree.MakeDir(L"scanned");
    LayPlugin(tree, L"scanned\\AVPlugin_Setter.dll", setter);
    const std::wstring scanned = tree.Path(L"scanned\\");

    const std::vector<InScanCase> cases = {
        {"the manager whose scan runs", true, E_UNEXPECTED},
        {"another manager", false, S_OK},
    };
    for (const InScanCase& test : cases) {
        // The file's existence is the evidence at the end of each round, so one left from before
        // would falsify it.
        DeleteFileW(cacheFile.c_str());
        // Both managers are new in each round, so neither holds options or records from the round
        // before.
        Scanned scanning(manager.Module(), host.AsHost());
        Scanned other(manager.Module(), host.AsHost());
        ASSERT_NE(scanning.Get(), nullptr);
        ASSERT_NE(other.Get(), nullptr);
        IAVPluginManager2* target = test.scanningManager ? scanning.Get() : other.Get();
        LONG from = TcEventCount();
        // Set before the scan, because the export makes its call while the scan runs, and set back
        // to null before the later scan that shows which options are held.
        TcSetManager(target);
        InitChecked(scanning.Get(), scanned.c_str());
        TcSetManager(nullptr);
        std::vector<TcEvent> callbacks;
        for (const TcEvent& event : testing_support::Events(from)) {
            if (event.kind == TC_EV_CALLBACK) {
                callbacks.push_back(event);
            }
        }
        // One module with one plugin, described once, makes exactly one call. Two would mean the
        // scan asked again, and none would leave nothing to read in the next line.
        ASSERT_EQ(callbacks.size(), 1u) << test.what;
        EXPECT_EQ(static_cast<HRESULT>(callbacks[0].result), test.expected) << test.what;
        // A registered record would turn the next call into one on an initialized manager, which
        // does not scan, and the file check would then prove nothing.
        ASSERT_EQ(scanning->GetPluginCount(), 0) << test.what;

        // The next scan of the manager called shows which options it holds:
        // with the cache it writes the file.
        InitChecked(target, scanned.c_str());
        // In the first round the scanning manager was refused and keeps its default options, so no
        // file appears. In the second the other manager took the cache flag, and its own first
        // scan writes the file.
        EXPECT_EQ(GetFileAttributesW(cacheFile.c_str()) != INVALID_FILE_ATTRIBUTES, test.expected == S_OK)
            << test.what << ": the options were " << (test.expected == S_OK ? "not " : "") << "taken";
        if (test.expected == S_OK) {
            EXPECT_TRUE(CacheFileValid(cacheFile)) << test.what;
        }
    }

    // A manager whose registry holds a record: from its own plugin during the
    // scan (after the first module registered) and from the host afterwards.
    LayPlugin(tree, L"AVPlugin_First.dll", ModuleWith(1, 72));
    // The count taken here leaves out the events of the rounds above, so the sum below covers this
    // scan alone.
    LONG from = TcEventCount();
    TcSetManager(second);
    Init(tree.Root());
    TcSetManager(nullptr);
    // The one record is the first module's. The setter in the subfolder still fails its
    // description and adds none.
    ASSERT_EQ(manager->GetPluginCount(), 1);
    LONG refused = 0;
    for (const TcEvent& event : testing_support::Events(from)) {
        refused += event.kind == TC_EV_CALLBACK && static_cast<HRESULT>(event.result) == E_UNEXPECTED ? 1 : 0;
    }
    // The setter's single call came after the first module had registered, and was refused.
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(SetOptions(second, AVSCAN_CACHE, cacheFile), E_UNEXPECTED);
    EXPECT_EQ(SetOptions(second, 0, L""), E_UNEXPECTED);
}

}  // namespace

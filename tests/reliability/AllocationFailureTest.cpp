// Lack of memory. First at every allocation of every public operation: each
// operation is run on a fresh manager with the 1st, 2nd, ... allocation made
// to fail in turn, until one run no longer reaches the failure. After each
// run: the documented result, the lock free, the current directory back, no
// entry on a module that is not kept, no module kept without its record,
// and, once the manager is destroyed, every instance ended once and every
// allocation given back. Then the ways one module's load can go without
// memory (no module record, no room in the module list, no entry, no room in
// the registry or the index), each told by what the host and the plugin see
// rather than by its place in the order of allocations; and a scan entered
// again from a plugin.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "AllocHook/AllocationHook.h"
#include "FrameworkSdk/CFrameBaseObject.h"
#include "CoreManager.h"
#include "LockProbe.h"
#include "ModuleEntry.h"
#include "Reliability.h"

using namespace testing_support;
using namespace allochook;
using AVPluginManager::CAVPluginManager;
using testing_support::LockIsFree;
using reliability::Utf8;

namespace {

// Where the operation runs from: the test's own current directory, the
// tree's root (for a relative plugin root), or a folder whose path does not
// fit MAX_PATH, which the scan must save on the heap.
enum class Current { Unchanged, TreeRoot, LongFolder };

class Session;
struct OperationCase {
    const char* what;
    // Instances made before the operation, the first of the single-instance
    // plugin; -1: not even InitPlugins has run.
    int live;
    Current current;
    HRESULT (*run)(Session&);
    HRESULT underFailure;  // the result when an allocation failed
    // Allocations the operation makes at the least: a run that reaches no
    // failure sooner has skipped one.
    long allocationsAtLeast = 0;
};

// One run's manager, built and prepared without any failure.
class Session {
public:
    Session(ManagerHandle& manager, const std::wstring& root) : m_manager(manager), m_root(root) {}
    CAVPluginManager* Manager() { return m_manager.object; }
    const std::wstring& Root() const { return m_root; }
    ManagerHandle& Handle() { return m_manager; }
    std::vector<IAVPlugin*> live;

private:
    ManagerHandle& m_manager;
    std::wstring m_root;
};

HRESULT Init(Session& session);

const GUID kSingle = PluginGuid(1, 0);
const GUID kMulti = PluginGuid(1, 1);

class EveryAllocationFails : public ManagerTest, public ::testing::WithParamInterface<OperationCase> {
protected:
    // Plugins in the root and two subfolders, each good module alone in its
    // folder, beside files and modules that are refused.
    void SetUp() override {
        m_home = CurrentDirectory();
        ManagerTest::SetUp();
        if (HasFatalFailure()) return;
        tree.MakeDir(L"plugins\\one");
        tree.MakeDir(L"plugins\\two");
        TcModuleConfig a = ModuleWith(3, 1);
        a.plugins[1].flags = AVPF_MULTI_INSTANCE;
        Add(L"plugins\\AVPlugin_A.dll", a);
        TcModuleConfig b = ModuleWith(3, 2);
        b.plugins[1].nullFunction = TC_FN_METHOD1 + 3;
        Add(L"plugins\\one\\AVPlugin_B.dll", b);
        TcModuleConfig c = ModuleWith(1, 3);
        c.count = 0;
        Add(L"plugins\\two\\AVPlugin_C.dll", c);
        Add(L"plugins\\two\\AVPlugin_D.dll", ModuleWith(6, 4, AVPF_MULTI_INSTANCE));
        tree.WriteFile(L"plugins\\AVPlugin_Text.dll", "not a module");
        tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"plugins\\one\\AVPlugin_One.dll");
        m_longFolder = tree.MakeDirOfLength(300, L'c');
        ASSERT_FALSE(m_longFolder.empty());

        // The registry a run without failure makes, for comparison.
        manager->InitPlugins(tree.Path(L"plugins").c_str());
        m_full = Names();
        ASSERT_EQ(m_full.size(), 3u + 2u + 6u);
        manager.Reset();
    }

    // A run that stopped half way may have left another directory current.
    void TearDown() override {
        SetCurrentDirectoryW(m_home.c_str());
        ManagerTest::TearDown();
    }

    void Add(const std::wstring& relative, const TcModuleConfig& config) {
        std::wstring path = AddPlugin(relative, config);
        for (int i = 0; i < config.count && i < config.recipeCount; ++i) m_moduleOf[config.plugins[i].name] = path;
        m_modules.push_back(path);
    }

    // The registry after a run is the full one with at most one failure's
    // worth missing: one entry, or every entry of one module.
    void ExpectRegistryMissesAtMostOneFailure(CAVPluginManager* made) {
        std::vector<std::wstring> names = RegistryNames(made);
        std::vector<std::wstring> missing;
        size_t next = 0;
        for (const std::wstring& name : m_full) {
            if (next < names.size() && names[next] == name) {
                ++next;
            } else {
                missing.push_back(name);
            }
        }
        ASSERT_EQ(next, names.size()) << "the registry is not the full one in order, less some entries";
        if (missing.size() <= 1) return;
        size_t ofModule = 0;
        for (const std::wstring& name : m_full) ofModule += m_moduleOf[name] == m_moduleOf[missing[0]] ? 1 : 0;
        for (const std::wstring& name : missing) {
            EXPECT_EQ(m_moduleOf[name], m_moduleOf[missing[0]]) << "entries of two modules are missing";
        }
        EXPECT_EQ(missing.size(), ofModule) << "part of a module is missing";
    }

    // Every registered entry is on a module the manager keeps, which is
    // loaded; every loaded module of the tree is kept.
    void ExpectEntriesOnKeptModules(CAVPluginManager* made) {
        for (LONG i = 0; i < made->GetPluginCount(); ++i) {
            int library = -1;
            EXPECT_TRUE(Peer(made).EntryLibraryIndex(i, &library)) << "entry " << i << " is on no kept module";
            AVPluginDesc desc;
            made->GetPluginInfo(i, &desc);
            EXPECT_TRUE(reliability::IsLoaded(m_moduleOf[desc.name])) << Utf8(desc.name) << "'s module is unloaded";
        }
        int loaded = 0;
        for (const std::wstring& path : m_modules) loaded += reliability::IsLoaded(path) ? 1 : 0;
        EXPECT_EQ(loaded, Peer(made).LibraryCount()) << "a module is loaded without its record, or the reverse";
    }

    void EnterCurrent(Current current) {
        if (current == Current::TreeRoot) {
            ASSERT_TRUE(SetCurrentDirectoryW(tree.Root().c_str()));
        } else if (current == Current::LongFolder) {
            ASSERT_TRUE(SetCurrentDirectoryW(m_longFolder.c_str()));
        }
    }

    std::wstring m_home;
    std::wstring m_longFolder;
    std::vector<std::wstring> m_full;
    std::map<std::wstring, std::wstring> m_moduleOf;  // plugin name to its module's path
    std::vector<std::wstring> m_modules;
};

TEST_P(EveryAllocationFails, GivesTheDocumentedResultAndLeavesNothingBehind) {
    const OperationCase& operation = GetParam();
    const long blocksBefore = OutstandingNothrowBlocks();
    const LONG objectsBefore = FRAMEWORKSDK::LiveObjectCount;

    for (long nth = 1; nth <= 500; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        manager.Create(host.AsHost());
        Session session(manager, operation.current == Current::TreeRoot ? L"plugins" : tree.Path(L"plugins"));
        EnterCurrent(operation.current);
        const bool initialised = operation.live >= 0;
        if (initialised) {
            ASSERT_EQ(manager->InitPlugins(tree.Path(L"plugins").c_str()), S_OK);
        }
        for (int i = 0; i < operation.live; ++i) {
            IAVPlugin* plugin = nullptr;
            ASSERT_EQ(manager->CreatePlugin(i == 0 ? &kSingle : &kMulti, 0, &plugin), S_OK);
            session.live.push_back(plugin);
        }
        const std::wstring current = CurrentDirectory();
        const LONG handlesBefore = TcHandleCount();

        HRESULT hr;
        bool failed;
        {
            AllocationFailure failure(nth);
            hr = operation.run(session);
            failed = failure.Happened();
        }
        EXPECT_EQ(hr, failed ? operation.underFailure : S_OK);
        EXPECT_EQ(Utf8(CurrentDirectory()), Utf8(current)) << "the current directory was not restored";
        if (manager.object != nullptr) {
            EXPECT_TRUE(LockIsFree(manager.Interface())) << "the lock is still held";
            ExpectEntriesOnKeptModules(manager.object);
            if (initialised || (!failed && operation.run == &::Init)) {
                EXPECT_EQ(Names(), m_full);
            } else if (operation.run == &::Init) {
                ExpectRegistryMissesAtMostOneFailure(manager.object);
            }
            // An instance made by a failed creation is ended at once, and
            // nothing of it is counted: the single-instance plugin is free
            // exactly when it was before.
            for (LONG handle = handlesBefore + 1; failed && handle <= TcHandleCount(); ++handle) {
                EXPECT_EQ(TcDestroyCount(static_cast<AVPluginHandle>(handle)), 1) << "handle " << handle;
            }
            if (initialised) {
                EXPECT_EQ(Peer(manager).LiveInstanceCount(), static_cast<int>(session.live.size()));
                bool singleLive = false;
                for (IAVPlugin* plugin : session.live) singleLive |= (plugin->GetFlags() & AVPF_MULTI_INSTANCE) == 0;
                IAVPlugin* another = nullptr;
                EXPECT_EQ(manager->CreatePlugin(&kSingle, 0, &another), singleLive ? E_FAIL : S_OK)
                    << "the single-instance plugin's count is wrong";
            }
        }
        SetCurrentDirectoryW(m_home.c_str());

        manager.Reset();
        for (LONG handle = 1; handle <= TcHandleCount(); ++handle) {
            EXPECT_EQ(TcDestroyCount(static_cast<AVPluginHandle>(handle)), 1) << "handle " << handle;
        }
        for (const std::wstring& path : m_modules) {
            EXPECT_FALSE(reliability::IsLoaded(path)) << Utf8(path);
        }
        EXPECT_EQ(OutstandingNothrowBlocks(), blocksBefore) << "allocations left unfreed";
        EXPECT_EQ(FRAMEWORKSDK::LiveObjectCount, objectsBefore);
        if (::testing::Test::HasFailure()) return;  // one failing allocation is enough to read
        if (!failed) {
            EXPECT_GE(nth - 1, operation.allocationsAtLeast) << "the operation made fewer allocations than it needs";
            RecordProperty("allocations", static_cast<int>(nth - 1));
            return;
        }
    }
    FAIL() << "the operation never ran without reaching the failure";
}

HRESULT CreateManager(Session&) {
    IAVPluginManager* made = reinterpret_cast<IAVPluginManager*>(0x1);
    HRESULT hr = AVPluginManager::ModuleCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr,
                                                      nullptr, reinterpret_cast<void**>(&made));
    if (FAILED(hr)) return made == reinterpret_cast<IAVPluginManager*>(0x1) ? hr : E_UNEXPECTED;
    made->Release();
    return hr;
}

// The creation function itself: null and the result left as it was when
// there is no memory, and null for a call without a result to write.
HRESULT CreateObject(Session&) {
    const HRESULT preset = static_cast<HRESULT>(0x12345678);
    if (CAVPluginManager::CreateObject(nullptr, nullptr, nullptr) != nullptr) return E_UNEXPECTED;
    HRESULT result = preset;
    void* made = CAVPluginManager::CreateObject(nullptr, nullptr, &result);
    if (made == nullptr) return result == preset ? E_OUTOFMEMORY : E_UNEXPECTED;
    static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(made)->NonDelegatingAddRef();
    static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(made)->NonDelegatingRelease();
    return result;
}

HRESULT Init(Session& session) { return session.Manager()->InitPlugins(session.Root().c_str()); }

HRESULT Create(Session& session, const GUID& id) {
    IAVPlugin* const untouched = reinterpret_cast<IAVPlugin*>(0x1);
    IAVPlugin* plugin = untouched;
    HRESULT hr = session.Manager()->CreatePlugin(&id, 0, &plugin);
    if (FAILED(hr)) return plugin == untouched ? hr : E_UNEXPECTED;
    session.live.push_back(plugin);
    return hr;
}

const OperationCase kOperations[] = {
    {"CreateObject", -1, Current::Unchanged, CreateObject, E_OUTOFMEMORY, 1},
    // No memory for the manager: the creation function leaves its preset
    // result, which creation by class reads as the failure.
    {"CreateManager", -1, Current::Unchanged, CreateManager, E_FAIL, 1},
    // At the least a module record, the module list, an entry, the registry
    // and the index.
    {"InitPlugins", -1, Current::Unchanged, Init, S_OK, 5},
    {"InitPluginsRelativeRoot", -1, Current::TreeRoot, Init, S_OK},
    {"InitPluginsLongCurrentDirectory", -1, Current::LongFolder, Init, S_OK},
    {"InitPluginsAgain", 2, Current::Unchanged, Init, S_OK},
    // The first instance, which needs its wrapper and the live-instance
    // list's first storage; one that cannot be handed out is ended at once.
    {"CreatePluginFirstInstance", 0, Current::Unchanged, [](Session& s) { return Create(s, kSingle); },
     E_OUTOFMEMORY, 2},
    // A second instance of the multi-instance plugin.
    {"CreatePlugin", 2, Current::Unchanged, [](Session& s) { return Create(s, kMulti); }, E_OUTOFMEMORY},
    {"CreatePluginOfAnotherModule", 2, Current::Unchanged,
     [](Session& s) { return Create(s, PluginGuid(4, 5)); }, E_OUTOFMEMORY},
    // The fifth live instance, which needs a larger live-instance list.
    {"CreatePluginGrowingTheList", 4, Current::Unchanged, [](Session& s) { return Create(s, kMulti); },
     E_OUTOFMEMORY},
    {"ReleasePlugin", 2, Current::Unchanged,
     [](Session& s) {
         HRESULT hr = s.Manager()->ReleasePlugin(s.live.back());
         s.live.pop_back();
         return hr;
     },
     S_OK},
    {"GetPluginInfo", 2, Current::Unchanged,
     [](Session& s) {
         AVPluginDesc desc;
         return s.Manager()->GetPluginInfo(s.Manager()->GetPluginCount() - 1, &desc);
     },
     S_OK},
    {"QueryInterface", 2, Current::Unchanged,
     [](Session& s) {
         IUnknown* unknown = nullptr;
         HRESULT hr = s.Manager()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
         if (SUCCEEDED(hr)) unknown->Release();
         return hr;
     },
     S_OK},
    {"ForwardToThePlugin", 2, Current::Unchanged, [](Session& s) { return s.live.front()->Method7(1, 2, 3, 4); },
     S_OK},
    {"DestroyWithLiveInstances", 2, Current::Unchanged,
     [](Session& s) {
         s.Handle().Reset();
         return S_OK;
     },
     S_OK},
};

INSTANTIATE_TEST_SUITE_P(Operations, EveryAllocationFails, ::testing::ValuesIn(kOperations), CaseName);

// Particular allocations made to fail, each with the outcome it must have.
// Each registered entry still points at a module the manager keeps.
void ExpectEveryEntryOnAKeptModule(CAVPluginManager* manager) {
    for (int i = 0; i < manager->GetPluginCount(); ++i) {
        int library = -1;
        EXPECT_TRUE(Peer(manager).EntryLibraryIndex(i, &library)) << "entry " << i << " has no kept module";
    }
}

class OutOfMemory : public ManagerTest {};

// One module of three plugins loaded with one allocation failing, each in
// turn, until a load reaches none. Which allocation comes when is the
// manager's own business: each way a load can go is told by what the host
// and the plugin see, each has its own outcome, and each must happen for
// some allocation. A load that goes any other way is a fault.
enum class LoadOutcome {
    Complete,            // no allocation failed
    NothingLoaded,       // no memory for the module record
    UnloadedUnregistered,  // no room in the module list
    OneEntrySkipped,     // no memory for one entry
    OneEntryTakenOut,    // no room for an entry in the registry or the index
    Other,
};

struct LoadCase {
    const char* what;
    LoadOutcome outcome;
};

class ModuleLoadWithoutMemory : public ManagerTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ModuleLoadWithoutMemory, EachWayALoadCanFailHasItsOwnOutcome) {
    const GUID ids[3] = {PluginGuid(55, 0), PluginGuid(55, 1), PluginGuid(55, 2)};
    const std::wstring path = AddPlugin(L"AVPlugin_A.dll", 3, 55);
    manager.Reset();  // each load has a manager of its own
    const long outstandingBefore = OutstandingNothrowBlocks();
    int seen = 0;
    for (long nth = 1; nth <= 100; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        manager.Create(host.AsHost());
        host.ClearLines();
        const LONG mark = TcEventCount();
        bool failed;
        {
            AllocationFailure failure(nth);
            Peer(manager).TryLoadPluginDll(path.c_str());
            failed = failure.Happened();
        }
        bool attached = false;
        std::vector<LONG> infos;
        for (const TcEvent& event : Events(mark)) {
            attached |= event.kind == TC_EV_ATTACH;
            if (event.kind == TC_EV_GETINFO) infos.push_back(event.index);
        }
        const LONG count = manager->GetPluginCount();
        const int libraries = Peer(manager).LibraryCount();
        LoadOutcome outcome = LoadOutcome::Other;
        if (!failed) {
            outcome = LoadOutcome::Complete;
        } else if (libraries == 0 && !attached) {
            outcome = LoadOutcome::NothingLoaded;
        } else if (libraries == 0 && infos.empty()) {
            outcome = LoadOutcome::UnloadedUnregistered;
        } else if (libraries == 1 && count == 2 && infos.size() == 2) {
            outcome = LoadOutcome::OneEntrySkipped;
        } else if (libraries == 1 && count == 2 && infos.size() == 3) {
            outcome = LoadOutcome::OneEntryTakenOut;
        }
        EXPECT_NE(outcome, LoadOutcome::Other) << "modules kept " << libraries << ", entries " << count
                                               << ", records asked " << infos.size();
        ExpectEveryEntryOnAKeptModule(manager.object);

        if (outcome == GetParam().outcome) {
            ++seen;
            switch (outcome) {
                case LoadOutcome::Complete:
                    EXPECT_EQ(count, 3);
                    EXPECT_EQ(libraries, 1);
                    break;
                case LoadOutcome::NothingLoaded:
                    EXPECT_EQ(Lines(), std::vector<std::wstring>{L"TryLoadPluginDll,PluginDll = " + path + L".\n"});
                    EXPECT_EQ(count, 0);
                    break;
                case LoadOutcome::UnloadedUnregistered:
                    EXPECT_EQ(count, 0);
                    EXPECT_FALSE(reliability::IsLoaded(path)) << "unloaded before anything is registered";
                    break;
                case LoadOutcome::OneEntrySkipped:
                case LoadOutcome::OneEntryTakenOut: {
                    // The index missing from the registry: not asked for, or asked for and taken out again.
                    std::vector<std::wstring> names = Names();
                    int skipped = -1;
                    for (int i = 0; i < 3; ++i) {
                        const std::wstring name = L"Plugin55." + std::to_wstring(i);
                        if (std::find(names.begin(), names.end(), name) == names.end()) skipped = i;
                    }
                    ASSERT_GE(skipped, 0);
                    if (outcome == LoadOutcome::OneEntrySkipped) {
                        EXPECT_EQ(std::count(infos.begin(), infos.end(), static_cast<LONG>(skipped)), 0)
                            << "the skipped index was asked for its record";
                    }
                    const std::wstring success = L"GetAVPluginInfo " + std::to_wstring(skipped) + L" success";
                    for (const std::wstring& line : Lines()) EXPECT_EQ(line.find(success), std::wstring::npos);
                    // The passed-over identifier is unknown; the others are found.
                    IAVPlugin* plugin = nullptr;
                    EXPECT_EQ(manager->CreatePlugin(&ids[skipped], 0, &plugin), E_NOINTERFACE);
                    for (int i = 0, entry = 0; i < 3; ++i) {
                        if (i == skipped) continue;
                        ASSERT_EQ(manager->CreatePlugin(&ids[i], 0, &plugin), S_OK) << "index " << i;
                        EXPECT_EQ(Peer(manager).EntryInstanceCount(entry++), 1);
                        manager->ReleasePlugin(plugin);
                    }
                    break;
                }
                case LoadOutcome::Other:
                    break;
            }
        }
        manager.Reset();
        EXPECT_FALSE(reliability::IsLoaded(path));
        EXPECT_EQ(OutstandingNothrowBlocks(), outstandingBefore) << "a record was left behind";
        if (::testing::Test::HasFailure() || !failed) break;
    }
    EXPECT_GE(seen, 1) << "no allocation's failure gave this outcome";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ModuleLoadWithoutMemory,
    ::testing::Values(LoadCase{"NoMemoryForTheModuleRecordLoadsNothing", LoadOutcome::NothingLoaded},
                      LoadCase{"NoRoomInTheModuleListUnloadsBeforeAnythingIsRegistered",
                               LoadOutcome::UnloadedUnregistered},
                      LoadCase{"NoMemoryForOneEntrySkipsOnlyThatIndex", LoadOutcome::OneEntrySkipped},
                      LoadCase{"NoRoomInTheIndexTakesTheEntryOutOfTheRegistryAgain", LoadOutcome::OneEntryTakenOut},
                      LoadCase{"NoFailureLoadsEveryPlugin", LoadOutcome::Complete}),
    CaseName);

// An info export that enters InitPlugins of the manager loading it makes the
// inner scan append modules of its own while the outer module is between
// its count and its last record. Whatever allocation fails on the way, every
// registered entry is on a module the manager keeps, every loaded module is
// kept, and destruction gives everything back.
TEST_F(OutOfMemory, AnInfoExportEnteringInitPluginsLeavesEveryEntryOnAKeptModule) {
    tree.MakeDir(L"outer");
    tree.MakeDir(L"inner");
    TcModuleConfig outer = ModuleWith(2, 57);
    lstrcpynW(outer.initPluginsRoot, tree.Path(L"inner").c_str(), MAX_PATH);
    std::vector<std::wstring> modules{AddPlugin(L"outer\\AVPlugin_Outer.dll", outer)};
    // Four modules fill the library list's first storage, the slot the
    // outer module reserved included.
    for (int i = 0; i < 4; ++i) {
        modules.push_back(AddPlugin(L"inner\\AVPlugin_Inner" + std::to_wstring(i) + L".dll", 1, 58 + i));
    }
    const long outstandingBefore = OutstandingNothrowBlocks();

    for (long nth = 1; nth < 300; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        ManagerHandle fresh(host.AsHost());
        TcSetManager(fresh.Interface());
        bool failed;
        {
            AllocationFailure failure(nth);
            fresh->InitPlugins(tree.Path(L"outer").c_str());
            failed = failure.Happened();
        }
        ExpectEveryEntryOnAKeptModule(fresh.object);
        int loaded = 0;
        for (const std::wstring& path : modules) loaded += GetModuleHandleW(path.c_str()) != nullptr ? 1 : 0;
        EXPECT_EQ(loaded, Peer(fresh).LibraryCount()) << "a module is loaded without its record, or the reverse";
        if (!failed) {
            EXPECT_EQ(fresh->GetPluginCount(), 4 + 2);
            EXPECT_EQ(Peer(fresh).LibraryCount(), 5);
            EXPECT_EQ(EventsOfKind(TC_EV_CALLBACK).back().result, S_OK);
            // The inner scan's entries come first in the registry, yet the
            // outer module, loaded first, is first in the library list.
            for (LONG i = 0; i < fresh->GetPluginCount(); ++i) {
                AVPluginDesc desc;
                int library = -1;
                ASSERT_EQ(fresh->GetPluginInfo(i, &desc), S_OK);
                ASSERT_TRUE(Peer(fresh).EntryLibraryIndex(i, &library));
                EXPECT_EQ(library == 0, std::wstring(desc.name).rfind(L"Plugin57.", 0) == 0) << "entry " << i;
                EXPECT_EQ(i >= 4, library == 0) << "entry " << i;
            }
        }
        TcSetManager(nullptr);
        fresh.Reset();
        EXPECT_EQ(OutstandingNothrowBlocks(), outstandingBefore) << "a record was left behind";
        for (const std::wstring& path : modules) EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
        if (::testing::Test::HasFailure() || !failed) return;
    }
    FAIL() << "InitPlugins never ran without reaching the failure";
}

}  // namespace

// Lack of memory at every allocation of every public operation: each
// operation is run on a fresh manager with the 1st, 2nd, ... allocation made
// to fail in turn, until one run no longer reaches the failure. After each
// run: the documented result, the lock free, the current directory back, no
// entry on a module that is not kept, no module kept without its record,
// and, once the manager is destroyed, every instance ended once and every
// allocation given back.
#include <gtest/gtest.h>

#include <map>

#include "AllocHook/AllocationHook.h"
#include "FrameworkSdk/CFrameBaseObject.h"
#include "ManagerFixture.h"
#include "ModuleEntry.h"
#include "Reliability.h"

using namespace testing_support;
using namespace allochook;
using AVPluginManager::CAVPluginManager;
using reliability::AnswersFromAnotherThread;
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
        m_full = Names(manager.object);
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
        for (int i = 0; i < config.count && i < config.specCount; ++i) m_moduleOf[config.plugins[i].name] = path;
        m_modules.push_back(path);
    }

    static std::vector<std::wstring> Names(CAVPluginManager* made) {
        std::vector<std::wstring> names;
        for (LONG i = 0; i < made->GetPluginCount(); ++i) {
            AVPluginDesc desc;
            EXPECT_EQ(made->GetPluginInfo(i, &desc), S_OK);
            names.push_back(desc.name);
        }
        return names;
    }

    // The registry after a run is the full one with at most one failure's
    // worth missing: one entry, or every entry of one module.
    void ExpectRegistryMissesAtMostOneFailure(CAVPluginManager* made) {
        std::vector<std::wstring> names = Names(made);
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
            EXPECT_TRUE(made->EntryLibraryIndex(i, &library)) << "entry " << i << " is on no kept module";
            AVPluginDesc desc;
            made->GetPluginInfo(i, &desc);
            EXPECT_TRUE(reliability::IsLoaded(m_moduleOf[desc.name])) << Utf8(desc.name) << "'s module is unloaded";
        }
        int loaded = 0;
        for (const std::wstring& path : m_modules) loaded += reliability::IsLoaded(path) ? 1 : 0;
        EXPECT_EQ(loaded, made->LibraryCount()) << "a module is loaded without its record, or the reverse";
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
            EXPECT_TRUE(AnswersFromAnotherThread(manager.Interface())) << "the lock is still held";
            ExpectEntriesOnKeptModules(manager.object);
            if (initialised) {
                EXPECT_EQ(Names(manager.object), m_full);
            } else if (operation.run == Init) {
                ExpectRegistryMissesAtMostOneFailure(manager.object);
            }
            // An instance made by a failed creation is ended at once, and
            // nothing of it is counted: the single-instance plugin is free
            // exactly when it was before.
            for (LONG handle = handlesBefore + 1; failed && handle <= TcHandleCount(); ++handle) {
                EXPECT_EQ(TcDestroyCount(static_cast<AVPluginHandle>(handle)), 1) << "handle " << handle;
            }
            if (initialised) {
                EXPECT_EQ(manager->LiveInstanceCount(), static_cast<int>(session.live.size()));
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
    // No memory for the manager: the creation function leaves its preset result.
    {"CreateManager", -1, Current::Unchanged, CreateManager, E_FAIL},
    {"InitPlugins", -1, Current::Unchanged, Init, S_OK},
    {"InitPluginsRelativeRoot", -1, Current::TreeRoot, Init, S_OK},
    {"InitPluginsLongCurrentDirectory", -1, Current::LongFolder, Init, S_OK},
    {"InitPluginsAgain", 2, Current::Unchanged, Init, S_OK},
    // The first instance, which needs the live-instance list's first storage.
    {"CreatePluginFirstInstance", 0, Current::Unchanged, [](Session& s) { return Create(s, kSingle); },
     E_OUTOFMEMORY},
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

}  // namespace

// Every allocation of the manager, creation and loading made to fail in turn.
#include <gtest/gtest.h>

#include "AllocHook/AllocationHook.h"
#include "CoreManager.h"
#include "LockProbe.h"
#include "ModuleEntry.h"

using namespace testing_support;
using namespace allochook;
using AVPluginManager::CAVPluginManager;

namespace {

// Each registered entry still points at a module the manager keeps.
void ExpectEveryEntryOnAKeptModule(CAVPluginManager* manager) {
    for (int i = 0; i < manager->GetPluginCount(); ++i) {
        int library = -1;
        EXPECT_TRUE(manager->EntryLibraryIndex(i, &library)) << "entry " << i << " has no kept module";
    }
}

class OutOfMemory : public ManagerTest {};

TEST_F(OutOfMemory, CreateObjectWithoutMemoryReturnsNullAndLeavesTheResult) {
    HRESULT result = static_cast<HRESULT>(0x12345678);
    {
        AllocationFailure failure(1);
        EXPECT_EQ(CAVPluginManager::CreateObject(nullptr, host.AsHost(), &result), nullptr);
        EXPECT_TRUE(failure.Happened());
    }
    EXPECT_EQ(result, static_cast<HRESULT>(0x12345678));
    EXPECT_EQ(CAVPluginManager::CreateObject(nullptr, host.AsHost(), nullptr), nullptr);

    // Creation reads the untouched preset as the failure, so the host sees E_FAIL.
    void* out = reinterpret_cast<void*>(0x1);
    AllocationFailure failure(1);
    EXPECT_EQ(AVPluginManager::ModuleCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr,
                                                    host.AsHost(), &out),
              E_FAIL);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
}

TEST_F(OutOfMemory, CreatePluginEndsTheNewInstanceWhenItCannotBeHandedOut) {
    AddPlugin(L"AVPlugin_M.dll", 1, 50);  // single instance: a leaked count would block the next creation
    manager->InitPlugins(tree.Root().c_str());
    GUID id = PluginGuid(50, 0);
    // First the wrapper, then the live-instance list's storage.
    for (long nth = 1;; ++nth) {
        IAVPlugin* plugin = reinterpret_cast<IAVPlugin*>(0x1);
        LONG handlesBefore = TcHandleCount();
        HRESULT hr;
        bool failed;
        {
            AllocationFailure failure(nth);
            hr = manager->CreatePlugin(&id, 0, &plugin);
            failed = failure.Happened();
        }
        if (!failed) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_GE(nth, 3) << "expected two allocations on the way";
            manager->ReleasePlugin(plugin);
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << nth;
        EXPECT_EQ(plugin, reinterpret_cast<IAVPlugin*>(0x1));
        ASSERT_EQ(TcHandleCount(), handlesBefore + 1);
        EXPECT_EQ(TcDestroyCount(static_cast<AVPluginHandle>(TcHandleCount())), 1);
        EXPECT_EQ(manager->EntryInstanceCount(0), 0);
        EXPECT_TRUE(LockIsFree(manager.Interface()));
    }
}

TEST_F(OutOfMemory, InitPluginsSurvivesEveryFailedAllocation) {
    tree.MakeDir(L"sub");
    AddPlugin(L"AVPlugin_A.dll", 3, 51);
    AddPlugin(L"sub\\AVPlugin_B.dll", 2, 52);
    tree.WriteFile(L"AVPlugin_Bad.dll", "text");
    std::wstring before = CurrentDirectory();
    long outstandingBefore = OutstandingNothrowBlocks();

    for (long nth = 1; nth < 200; ++nth) {
        ManagerHandle fresh(host.AsHost());
        bool failed;
        {
            AllocationFailure failure(nth);
            EXPECT_EQ(fresh->InitPlugins(tree.Root().c_str()), S_OK);
            failed = failure.Happened();
        }
        EXPECT_EQ(CurrentDirectory(), before);
        EXPECT_TRUE(LockIsFree(fresh.Interface()));
        ExpectEveryEntryOnAKeptModule(fresh.object);
        if (!failed) {
            EXPECT_EQ(fresh->GetPluginCount(), 5);
            EXPECT_GT(nth, 5);
            fresh.Reset();
            EXPECT_EQ(OutstandingNothrowBlocks(), outstandingBefore);
            return;
        }
        fresh.Reset();
        EXPECT_EQ(OutstandingNothrowBlocks(), outstandingBefore) << "leak after failing allocation " << nth;
        EXPECT_EQ(GetModuleHandleW(tree.Path(L"AVPlugin_A.dll").c_str()), nullptr);
        EXPECT_EQ(GetModuleHandleW(tree.Path(L"sub\\AVPlugin_B.dll").c_str()), nullptr);
    }
    FAIL() << "InitPlugins never ran without reaching the failure";
}

TEST_F(OutOfMemory, NoMemoryForTheModuleRecordLoadsNothing) {
    std::wstring path = AddPlugin(L"AVPlugin_A.dll", 1, 53);
    AllocationFailure failure(1);
    EXPECT_EQ(manager->TryLoadPluginDll(path.c_str()), 0);
    EXPECT_EQ(Lines(), std::vector<std::wstring>{L"TryLoadPluginDll,PluginDll = " + path + L".\n"});
    EXPECT_TRUE(EventsOfKind(TC_EV_ATTACH).empty());
}

TEST_F(OutOfMemory, NoRoomInTheModuleListUnloadsBeforeAnythingIsRegistered) {
    std::wstring path = AddPlugin(L"AVPlugin_A.dll", 2, 54);
    AllocationFailure failure(2);  // the record, then the module list's storage
    EXPECT_EQ(manager->TryLoadPluginDll(path.c_str()), 0);
    EXPECT_TRUE(failure.Happened());
    EXPECT_TRUE(EventsOfKind(TC_EV_GETINFO).empty());
    EXPECT_EQ(manager->GetPluginCount(), 0);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST_F(OutOfMemory, NoMemoryForOneEntrySkipsOnlyThatIndex) {
    std::wstring path = AddPlugin(L"AVPlugin_A.dll", 3, 55);
    AllocationFailure failure(3);  // the record, the module list, then the first entry
    EXPECT_EQ(manager->TryLoadPluginDll(path.c_str()), 1);
    std::vector<TcEvent> infos = EventsOfKind(TC_EV_GETINFO);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].index, 1);
    EXPECT_EQ(manager->GetPluginCount(), 2);
    ExpectEveryEntryOnAKeptModule(manager.object);
}

TEST_F(OutOfMemory, NoRoomInTheIndexTakesTheEntryOutOfTheRegistryAgain) {
    std::wstring path = AddPlugin(L"AVPlugin_A.dll", 3, 56);
    {
        // The record, the module list, the first entry, the registry's
        // storage, then the identifier index's table.
        AllocationFailure failure(5);
        EXPECT_EQ(manager->TryLoadPluginDll(path.c_str()), 1);
        EXPECT_TRUE(failure.Happened());
    }
    ASSERT_EQ(manager->GetPluginCount(), 2);
    AVPluginDesc desc;
    ASSERT_EQ(manager->GetPluginInfo(0, &desc), S_OK);
    EXPECT_STREQ(desc.name, L"Plugin56.1");
    ExpectEveryEntryOnAKeptModule(manager.object);
    for (const std::wstring& line : Lines()) EXPECT_EQ(line.find(L"GetAVPluginInfo 0 success"), std::wstring::npos);

    // The passed-over identifier is unknown; the others are found.
    IAVPlugin* plugin = nullptr;
    GUID skipped = PluginGuid(56, 0);
    EXPECT_EQ(manager->CreatePlugin(&skipped, 0, &plugin), E_NOINTERFACE);
    for (int index : {1, 2}) {
        GUID id = PluginGuid(56, index);
        ASSERT_EQ(manager->CreatePlugin(&id, 0, &plugin), S_OK) << "index " << index;
        EXPECT_EQ(manager->EntryInstanceCount(index - 1), 1);
        manager->ReleasePlugin(plugin);
    }
}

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
        EXPECT_EQ(loaded, fresh->LibraryCount()) << "a module is loaded without its record, or the reverse";
        if (!failed) {
            EXPECT_EQ(fresh->GetPluginCount(), 4 + 2);
            EXPECT_EQ(fresh->LibraryCount(), 5);
            EXPECT_EQ(EventsOfKind(TC_EV_CALLBACK).back().result, S_OK);
            // The inner scan's entries come first in the registry, yet the
            // outer module, loaded first, is first in the library list.
            for (LONG i = 0; i < fresh->GetPluginCount(); ++i) {
                AVPluginDesc desc;
                int library = -1;
                ASSERT_EQ(fresh->GetPluginInfo(i, &desc), S_OK);
                ASSERT_TRUE(fresh->EntryLibraryIndex(i, &library));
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

// The plugin manager's registry, instance lifecycle and teardown,
// over real test plugin modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "BuiltManager.h"
#include "CoreManager.h"
#include "LockProbe.h"

using namespace testing_support;

namespace {

// An identifier that differs from base in its first two words only, chosen
// so that the registry index hashes both alike: the index's hash takes the
// first two words as w0 ^ w1 * 0x9E3779B1, which this keeps.
GUID SameHashAs(const GUID& base, std::uint32_t step) {
    // A GUID is 16 bytes, so it is handled as four 32-bit words; memcpy moves the bytes in and out
    // without reading a GUID through a pointer of another type.
    std::uint32_t words[4];
    std::memcpy(words, &base, sizeof words);
    // This is the quantity that has to survive. Once the second word has moved by step, the first
    // is solved from it: new w0 = mixed ^ new w1 * K, so new w0 ^ new w1 * K gives mixed again.
    // Unsigned arithmetic wraps, so it holds for any base. Different steps give different second
    // words and so distinct identifiers, while step 0 gives back base itself.
    const std::uint32_t mixed = words[0] ^ (words[1] * 0x9E3779B1u);
    words[1] += step;
    words[0] = mixed ^ (words[1] * 0x9E3779B1u);
    GUID id;
    std::memcpy(&id, words, sizeof id);
    return id;
}

// Tests work through the manager's public calls, and go through Peer(manager) where they need its
// internal counts. The two helpers carry their own checks, so a failing step is reported even when
// the test ignores what they return.
class PluginManager : public ManagerTest {
protected:
    // Registers one module with count plugins of the given flags.
    void Load(int count, unsigned seed, DWORD flags = 0, const std::wstring& file = L"AVPlugin_M.dll") {
        // The scan covers the whole root, so modules written there earlier are registered too. The
        // ASSERT only leaves this helper: after a failed load the test body still runs on.
        AddPlugin(file, count, seed, flags);
        ASSERT_EQ(manager->InitPlugins(tree.Root().c_str()), S_OK);
    }
    // The check is an EXPECT because the fatal ASSERT form cannot be used in a function that
    // returns a value. The pointer starts out null, so a caller that means to use the result has
    // to test it first.
    IAVPlugin* Create(const GUID& id, AVPluginArg param = 0, HRESULT expected = S_OK) {
        IAVPlugin* plugin = nullptr;
        EXPECT_EQ(manager->CreatePlugin(&id, param, &plugin), expected);
        return plugin;
    }
};

// With no entries even index 0 is out of range. The last call has both a bad index and a null
// pointer, and its E_POINTER shows that the pointer is checked before the index.
TEST_F(PluginManager, ANewManagerIsEmpty) {
    AVPluginDesc desc;
    EXPECT_EQ(manager->GetPluginCount(), 0);
    EXPECT_EQ(manager->GetPluginInfo(0, &desc), E_INVALIDARG);
    EXPECT_EQ(manager->GetPluginInfo(0, nullptr), E_POINTER);
}

// A second manager is made and destroyed inside the test, so both lines can be compared. The list
// is compared whole, so a line from the fixture's own manager would fail it as well.
TEST_F(PluginManager, ConstructionAndDestructionAreLogged) {
    ManagerHandle other(host.AsHost());
    other.Reset();
    EXPECT_EQ(Lines(), (std::vector<std::wstring>{L"Construction AVPluginManager Component.\n",
                                                  L"Destruction AVPluginManager Component.\n"}));
}

TEST_F(PluginManager, GetPluginInfoChecksItsIndexAndCopiesTheDescriptionWhole) {
    TcModuleConfig config = ModuleWith(3, 20);
    // The last of the three records carries values with high bits set in fields the manager has no
    // need to interpret, so a copy that masks, narrows or leaves out a field shows in the
    // comparisons below.
    config.plugins[2].reserved1 = 0xDEADBEEF;
    config.plugins[2].reserved2 = 0x12345678;
    config.plugins[2].type = 0xFFFFFFFF;
    config.plugins[2].flags = 0xFFFFFFEF;
    AddPlugin(L"AVPlugin_D.dll", config);
    manager->InitPlugins(tree.Root().c_str());

    AVPluginDesc untouched;
    // The buffer is filled with a known pattern so that the memcmp after each refused call reveals
    // even a single byte written to it.
    std::memset(&untouched, 0xAB, sizeof(untouched));
    // With three records the valid indexes are 0 to 2. The cases are one below, one above, and the
    // largest and smallest LONG; the negative ones would slip through a check against the upper
    // bound alone.
    for (LONG index : {-1L, 3L, 0x7FFFFFFFL, static_cast<LONG>(0x80000000)}) {
        AVPluginDesc desc = untouched;
        EXPECT_EQ(manager->GetPluginInfo(index, &desc), E_INVALIDARG) << index;
        EXPECT_EQ(std::memcmp(&desc, &untouched, sizeof(desc)), 0);
    }
    EXPECT_EQ(manager->GetPluginInfo(2, nullptr), E_POINTER);

    AVPluginDesc last;
    ASSERT_EQ(manager->GetPluginInfo(2, &last), S_OK);
    EXPECT_EQ(last.reserved1, 0xDEADBEEFu);
    EXPECT_EQ(last.reserved2, 0x12345678u);
    EXPECT_EQ(last.type, 0xFFFFFFFFu);
    EXPECT_EQ(last.flags, 0xFFFFFFEFu);
    GUID id = PluginGuid(20, 2);
    EXPECT_TRUE(IsEqualGUID(last.guid, id));
    EXPECT_STREQ(last.name, L"Plugin20.2");
}

TEST_F(PluginManager, CreatePluginRejectsNullsAndUnknownIdentifiers) {
    Load(1, 21);
    GUID id = PluginGuid(21, 0);
    GUID unknown = PluginGuid(99, 0);
    // A made-up address that is only compared and not dereferenced. If it is still there after the
    // refused calls, the manager did not write to the out parameter.
    IAVPlugin* plugin = reinterpret_cast<IAVPlugin*>(0x1234);
    EXPECT_EQ(manager->CreatePlugin(nullptr, 0, &plugin), E_POINTER);
    EXPECT_EQ(manager->CreatePlugin(&id, 0, nullptr), E_POINTER);
    EXPECT_EQ(manager->CreatePlugin(&unknown, 0, &plugin), E_NOINTERFACE);
    EXPECT_EQ(plugin, reinterpret_cast<IAVPlugin*>(0x1234));
    // No create event means the refusals came before the module's create function was reached.
    EXPECT_TRUE(EventsOfKind(TC_EV_CREATE).empty());
    EXPECT_EQ(manager->ReleasePlugin(nullptr), E_POINTER);
}

TEST_F(PluginManager, SingleInstancePluginRefusesASecondUntilTheFirstIsReleased) {
    Load(1, 22, 0xFFFFFFEF);  // every bit but the multi-instance one
    GUID id = PluginGuid(22, 0);
    IAVPlugin* first = Create(id);
    ASSERT_NE(first, nullptr);
    IAVPlugin* kept = reinterpret_cast<IAVPlugin*>(0x1);
    // The refusal has to come from the manager's own instance count: the create event total stays
    // at 1, so the module was not asked a second time.
    EXPECT_EQ(manager->CreatePlugin(&id, 0, &kept), E_FAIL);
    EXPECT_EQ(kept, reinterpret_cast<IAVPlugin*>(0x1));
    EXPECT_EQ(EventsOfKind(TC_EV_CREATE).size(), 1u);

    EXPECT_EQ(manager->ReleasePlugin(first), S_OK);
    IAVPlugin* again = Create(id);
    EXPECT_NE(again, nullptr);
    // One creation, one release and one more creation leave 1. A refused attempt that had raised
    // the count would leave 2 here, or would have blocked the creation just made.
    EXPECT_EQ(Peer(manager).EntryInstanceCount(0), 1);
}

TEST_F(PluginManager, MultiInstancePluginCountsEveryLiveInstance) {
    Load(1, 23, AVPF_MULTI_INSTANCE);
    GUID id = PluginGuid(23, 0);
    std::vector<IAVPlugin*> plugins;
    // The parameter is the loop number, so the five creations are told apart and creates[i] below
    // belongs to plugins[i].
    for (int i = 0; i < 5; ++i) plugins.push_back(Create(id, static_cast<AVPluginArg>(i)));
    EXPECT_EQ(Peer(manager).EntryInstanceCount(0), 5);
    // One is taken from the middle and one from the front, so the remaining instances must stay
    // matched to their handles whatever the list does to close the gaps. 5 - 2 = 3 is then checked
    // on both sides, in the manager's count and in the module's own.
    EXPECT_EQ(manager->ReleasePlugin(plugins[2]), S_OK);
    EXPECT_EQ(manager->ReleasePlugin(plugins[0]), S_OK);
    EXPECT_EQ(Peer(manager).EntryInstanceCount(0), 3);
    EXPECT_EQ(TcLiveCount(L"AVPlugin_M.dll", 0), 3);
    // The ones left still reach their own instances.
    EXPECT_EQ(plugins[4]->Method1(44), S_OK);
    std::vector<TcEvent> methods = EventsOfKind(TC_EV_METHOD);
    ASSERT_EQ(methods.size(), 1u);
    std::vector<TcEvent> creates = EventsOfKind(TC_EV_CREATE);
    // The handle in the method event is that of the fifth creation, so the wrapper still forwards
    // to the instance it was made for after two others have gone.
    EXPECT_EQ(methods[0].handle, creates[4].handle);
}

TEST_F(PluginManager, HostAndParamReachTheCreateFunctionUnchanged) {
    Load(1, 24, AVPF_MULTI_INSTANCE);
    GUID id = PluginGuid(24, 0);
    Create(id, 0xCAFEF00D);
    Create(id, 7);
    std::vector<TcEvent> creates = EventsOfKind(TC_EV_CREATE);
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0].host, host.AsHost());
    EXPECT_EQ(creates[1].host, host.AsHost());
    // Two unlike values, one with bit 31 set and one small, show that the parameter is passed on
    // as given and is not kept over from the call before.
    EXPECT_EQ(creates[0].param, 0xCAFEF00Du);
    EXPECT_EQ(creates[1].param, 7u);
}

TEST_F(PluginManager, ACreateThatReturnsZeroIsUnexpectedAndLeavesNothingToUndo) {
    TcModuleConfig config = ModuleWith(1, 25);
    // A zero from the create function means there is no instance, so the manager must neither hand
    // out a wrapper nor call destroy.
    config.plugins[0].createReturnsZero = 1;
    AddPlugin(L"AVPlugin_Z.dll", config);
    manager->InitPlugins(tree.Root().c_str());
    GUID id = PluginGuid(25, 0);
    Create(id, 0, E_UNEXPECTED);
    // If the first attempt had left the entry's count at 1, this one would be refused with E_FAIL,
    // as for a live single instance, and the create function would not run a second time.
    Create(id, 0, E_UNEXPECTED);  // single instance, yet tried again at once
    EXPECT_EQ(EventsOfKind(TC_EV_CREATE).size(), 2u);
    EXPECT_TRUE(EventsOfKind(TC_EV_DESTROY).empty());
    EXPECT_EQ(Peer(manager).EntryInstanceCount(0), 0);
}

TEST_F(PluginManager, ReleasingTwiceOrAForeignPointerChangesNothing) {
    Load(1, 26, AVPF_MULTI_INSTANCE);
    GUID id = PluginGuid(26, 0);
    IAVPlugin* plugin = Create(id);
    IAVPlugin* other = Create(id);

    // The other manager loads a module with the same seed, so its plugin has the same identifier
    // and only the pointer tells the instances apart. Its folder is made after Load has scanned
    // the root, so the first manager does not register that module.
    ManagerHandle second(host.AsHost());
    tree.MakeDir(L"second");
    AddPlugin(L"second\\AVPlugin_S.dll", 1, 26, AVPF_MULTI_INSTANCE);
    ASSERT_EQ(second->InitPlugins(tree.Path(L"second").c_str()), S_OK);
    IAVPlugin* foreign = nullptr;
    ASSERT_EQ(second->CreatePlugin(&id, 0, &foreign), S_OK);

    EXPECT_EQ(manager->ReleasePlugin(plugin), S_OK);
    // The pointer is stale by now, and the call still answers S_OK. The result therefore says
    // nothing about whether something was released; the event and instance counts below do.
    EXPECT_EQ(manager->ReleasePlugin(plugin), S_OK);
    EXPECT_EQ(manager->ReleasePlugin(foreign), S_OK);
    int bogus = 0;
    EXPECT_EQ(manager->ReleasePlugin(reinterpret_cast<IAVPlugin*>(&bogus)), S_OK);

    EXPECT_EQ(EventsOfKind(TC_EV_DESTROY).size(), 1u);
    // Two instances were made here and one was truly released, which leaves 1. The foreign pointer
    // must not lower this count, nor the one in the manager it came from.
    EXPECT_EQ(Peer(manager).EntryInstanceCount(0), 1);
    EXPECT_EQ(Peer(second).EntryInstanceCount(0), 1);
    EXPECT_EQ(foreign->Method2(1), S_OK);
    EXPECT_EQ(other->Method2(2), S_OK);
}

TEST_F(PluginManager, DestructionEndsInstancesOldestFirstThenUnloadsInLoadOrder) {
    tree.MakeDir(L"sub");
    AddPlugin(L"AVPlugin_A.dll", 1, 28, AVPF_MULTI_INSTANCE);
    AddPlugin(L"sub\\AVPlugin_B.dll", 1, 29, AVPF_MULTI_INSTANCE);
    manager->InitPlugins(tree.Root().c_str());
    GUID a = PluginGuid(28, 0);
    GUID b = PluginGuid(29, 0);
    // Creation order is B, A, B, against a load order of A, B. Teardown that went module by module
    // would therefore give a different trail from one that follows the age of the instances.
    Create(b, 1);
    Create(a, 2);
    Create(b, 3);
    std::vector<TcEvent> creates = EventsOfKind(TC_EV_CREATE);
    // The mark limits the trail to what destruction causes, and clearing the lines does the same
    // for the log, so both can be compared whole.
    LONG mark = TcEventCount();
    host.ClearLines();

    manager.Reset();

    std::vector<TcEvent> events = Events(mark);
    std::vector<std::string> trail = EventTrail(mark);
    ASSERT_EQ(trail, (std::vector<std::string>{"destroy:AVPlugin_B.dll#0", "destroy:AVPlugin_A.dll#0",
                                               "destroy:AVPlugin_B.dll#0", "detach:AVPlugin_A.dll",
                                               "detach:AVPlugin_B.dll"}));
    // The first and third destroys read the same in the trail, both being plugin 0 of module B;
    // only their handles show that the older one went first.
    EXPECT_EQ(events[0].handle, creates[0].handle);
    EXPECT_EQ(events[1].handle, creates[1].handle);
    EXPECT_EQ(events[2].handle, creates[2].handle);
    EXPECT_EQ(Lines(), std::vector<std::wstring>{L"Destruction AVPluginManager Component.\n"});
}

TEST_F(PluginManager, DestructionAfterReleasesInTheMiddleEndsTheRestOldestFirst) {
    Load(1, 31, AVPF_MULTI_INSTANCE);
    GUID id = PluginGuid(31, 0);
    std::vector<IAVPlugin*> made;
    for (AVPluginArg i = 0; i < 7; ++i) made.push_back(Create(id, i));
    std::vector<TcEvent> creates = EventsOfKind(TC_EV_CREATE);
    ASSERT_EQ(creates.size(), 7u);
    // The oldest, the newest and two between them go first.
    for (size_t gone : {0u, 6u, 2u, 3u}) EXPECT_EQ(manager->ReleasePlugin(made[gone]), S_OK);
    // Of instances 0 to 6, releasing 0, 6, 2 and 3 leaves 1, 4 and 5, and destruction must end
    // them in that order. A list that filled a gap with its last element would lose it.
    EXPECT_EQ(Peer(manager).LiveInstanceCount(), 3);
    EXPECT_EQ(Peer(manager).EntryInstanceCount(0), 3);
    LONG mark = TcEventCount();

    manager.Reset();

    std::vector<TcEvent> destroys;
    for (const TcEvent& event : Events(mark)) {
        // Destruction also records the module's detach, so the other kinds of event are filtered
        // out before counting.
        if (event.kind == TC_EV_DESTROY) destroys.push_back(event);
    }
    ASSERT_EQ(destroys.size(), 3u);
    EXPECT_EQ(destroys[0].handle, creates[1].handle);
    EXPECT_EQ(destroys[1].handle, creates[4].handle);
    EXPECT_EQ(destroys[2].handle, creates[5].handle);
}

// Thousands of live instances released in a shuffled order, with pointers
// the manager never handed out in between: each release ends exactly its own
// instance, and a foreign pointer into memory that cannot be read is only
// compared (reading it would end the test with an access violation).
TEST_F(PluginManager, ManyLiveInstancesAreEachFoundByTheirOwnPointerOnly) {
    Load(2, 32, AVPF_MULTI_INSTANCE);
    const GUID ids[2] = {PluginGuid(32, 0), PluginGuid(32, 1)};
    // The page is committed but has no access rights: its addresses are real, yet any read or
    // write through them faults.
    void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    ASSERT_NE(page, nullptr);
    TcSetRecording(0);  // the journal holds fewer events than this test makes
    const int kLive = 3000;
    std::vector<IAVPlugin*> made;
    std::vector<AVPluginHandle> handles;
    for (int i = 0; i < kLive; ++i) {
        made.push_back(Create(ids[i % 2]));
        // With recording off there is no event to take the handle from. Handles are numbered from
        // 1 in order of creation, so the count right after a creation is the newest handle.
        handles.push_back(static_cast<AVPluginHandle>(TcHandleCount()));
    }
    ASSERT_EQ(Peer(manager).LiveInstanceCount(), kLive);
    std::vector<int> order(kLive);
    for (int i = 0; i < kLive; ++i) order[static_cast<size_t>(i)] = i;
    unsigned state = 12345;
    // A Fisher-Yates shuffle driven by a small generator with a fixed seed, so a failing order
    // comes back on every run. The shift drops the low bits, which repeat quickly in a generator
    // of this kind.
    for (int i = kLive - 1; i > 0; --i) {
        state = state * 1103515245u + 12345u;
        std::swap(order[static_cast<size_t>(i)], order[(state >> 8) % static_cast<unsigned>(i + 1)]);
    }
    // Even numbers went to the first plugin and odd ones to the second, so each begins with 1500;
    // i % 2 below finds the count to lower.
    LONG live[2] = {kLive / 2, kLive / 2};
    for (int n = 0; n < kLive; ++n) {
        const int i = order[static_cast<size_t>(n)];
        if (n % 97 == 0) {
            // n stays below 3000, so the offset stays inside the 4096-byte page while the address
            // changes from round to round.
            char* unreadable = static_cast<char*>(page) + (n % 4096);
            EXPECT_EQ(manager->ReleasePlugin(reinterpret_cast<IAVPlugin*>(unreadable)), S_OK);
            // A pointer into a live wrapper is not the wrapper.
            EXPECT_EQ(manager->ReleasePlugin(reinterpret_cast<IAVPlugin*>(reinterpret_cast<char*>(made[0]) + 4)), S_OK);
        }
        // Checked before the release, this catches an earlier one, stray pointers included, that
        // ended the wrong instance.
        ASSERT_EQ(TcDestroyCount(handles[static_cast<size_t>(i)]), 0) << "instance " << i << " ended early";
        EXPECT_EQ(manager->ReleasePlugin(made[static_cast<size_t>(i)]), S_OK);
        ASSERT_EQ(TcDestroyCount(handles[static_cast<size_t>(i)]), 1) << "instance " << i << " not ended";
        --live[i % 2];
        if (n % 250 == 0) {
            // Round n has released n + 1 instances: after round 250 there must be 3000 - 250 - 1 =
            // 2749 left.
            ASSERT_EQ(Peer(manager).LiveInstanceCount(), kLive - n - 1);
            EXPECT_EQ(Peer(manager).EntryInstanceCount(0), live[0]);
            EXPECT_EQ(Peer(manager).EntryInstanceCount(1), live[1]);
        }
    }
    EXPECT_EQ(Peer(manager).LiveInstanceCount(), 0);
    EXPECT_EQ(Peer(manager).EntryInstanceCount(0), 0);
    EXPECT_EQ(Peer(manager).EntryInstanceCount(1), 0);
    for (AVPluginHandle handle : handles) EXPECT_EQ(TcDestroyCount(handle), 1);
    VirtualFree(page, 0, MEM_RELEASE);
}

// Registries of thousands of records, with every identifier of the second
// module also carried by the first: each identifier makes instances of its
// first record only, and listing follows registry order.
TEST_F(PluginManager, InALargeRegistryEveryIdentifierResolvesToItsFirstRecord) {
    tree.MakeDir(L"sub");
    const int kPerModule = 1200;
    TcModuleConfig first = ModuleWith(kPerModule, 33, AVPF_MULTI_INSTANCE);
    first.recipeCount = 8;
    first.distinctRounds = 1;
    // The copy is taken before any name changes, so the two modules differ only in the names set
    // on the next line. Those names still end in the recipe number, which the index check in the
    // loop relies on.
    TcModuleConfig second = first;  // the same identifiers, later in the registry
    for (int i = 0; i < 8; ++i) lstrcpynW(second.plugins[i].name, (L"Later" + std::to_wstring(i)).c_str(), 64);
    TcModuleConfig third = ModuleWith(kPerModule, 34, AVPF_MULTI_INSTANCE);
    third.recipeCount = 8;
    third.distinctRounds = 1;
    AddPlugin(L"AVPlugin_First.dll", first);
    AddPlugin(L"sub\\AVPlugin_Second.dll", second);
    tree.MakeDir(L"sub\\deeper");
    tree.MakeDir(L"zz");
    AddPlugin(L"zz\\AVPlugin_Third.dll", third);
    // Recording is off while thousands of records are loaded and on again for the loop, which
    // reads the events of each creation.
    TcSetRecording(0);
    ASSERT_EQ(manager->InitPlugins(tree.Root().c_str()), S_OK);
    TcSetRecording(1);
    ASSERT_EQ(manager->GetPluginCount(), 3 * kPerModule);

    std::map<std::wstring, int> moduleOfName;
    // The step of 7 keeps the run short, and since 7 and 8 share no factor the sampled entries
    // still pass through all eight recipes.
    for (LONG i = 0; i < manager->GetPluginCount(); i += 7) {
        AVPluginDesc desc;
        ASSERT_EQ(manager->GetPluginInfo(i, &desc), S_OK);
        // Taken anew in each round, after the previous round's destroy event, so that exactly one
        // event, the creation, follows it.
        LONG mark = TcEventCount();
        IAVPlugin* plugin = Create(desc.guid, static_cast<AVPluginArg>(i));
        ASSERT_NE(plugin, nullptr);
        std::vector<TcEvent> events = Events(mark);
        ASSERT_EQ(events.size(), 1u);
        const std::wstring name = desc.name;
        if (i < kPerModule) {
            EXPECT_EQ(name, L"Plugin33." + std::to_wstring(i % 8)) << "the root's module is listed first";
        }
        // A record of the second module resolves to the first module's record
        // of the same identifier: the same recipe, so the same create function.
        const bool ofThird = name.rfind(L"Plugin34.", 0) == 0;
        EXPECT_STREQ(events[0].module, ofThird ? L"AVPlugin_Third.dll" : L"AVPlugin_First.dll") << "entry " << i;
        // Recipes run from 0 to 7, so the last character of the name is the whole number. Entry
        // 1204 is record 1204 - 1200 = 4 of its module, its name ends in 4, and create function 4
        // must have run.
        EXPECT_EQ(static_cast<int>(events[0].index), name.back() - L'0') << "entry " << i;
        EXPECT_EQ(events[0].param, static_cast<AVPluginArg>(i));
        EXPECT_EQ(manager->ReleasePlugin(plugin), S_OK);
    }
    // All entries are looked at, including those the step of 7 passed over, so a count raised on
    // one entry and lowered on another would show.
    for (LONG i = 0; i < manager->GetPluginCount(); ++i) EXPECT_EQ(Peer(manager).EntryInstanceCount(i), 0);
    const GUID unknown = PluginGuid(35, 0);
    Create(unknown, 0, E_NOINTERFACE);
}

// Identifiers of one hash share a probe run of the index: each still makes
// instances of its own record, in one module or across two, and one more of
// that hash that no module describes makes none.
TEST_F(PluginManager, IdentifiersOfOneHashEachReachTheirOwnRecord) {
    const GUID base = PluginGuid(36, 0);
    TcModuleConfig both = ModuleWith(2, 36, AVPF_MULTI_INSTANCE);
    // The base identifier is that of this module's plugin 0, so two of the three colliding
    // identifiers sit in one module and the third in another.
    both.plugins[1].guid = SameHashAs(base, 1);
    TcModuleConfig other = ModuleWith(1, 37, AVPF_MULTI_INSTANCE);
    other.plugins[0].guid = SameHashAs(base, 2);
    AddPlugin(L"AVPlugin_Both.dll", both);
    tree.MakeDir(L"sub");
    AddPlugin(L"sub\\AVPlugin_Other.dll", other);
    Init(tree.Root());
    ASSERT_EQ(manager->GetPluginCount(), 3);

    const struct {
        GUID id;
        const WCHAR* module;
        // The plugin's index within its own module, not its place in the registry: the third case
        // has index 0 although two entries come before it.
        LONG index;
    } cases[] = {{base, L"AVPlugin_Both.dll", 0},
                 {SameHashAs(base, 1), L"AVPlugin_Both.dll", 1},
                 {SameHashAs(base, 2), L"AVPlugin_Other.dll", 0}};
    for (const auto& c : cases) {
        LONG mark = TcEventCount();
        ASSERT_NE(Create(c.id), nullptr) << hostlog::ToUtf8(c.module) << " #" << c.index;
        std::vector<TcEvent> events = Events(mark);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, TC_EV_CREATE);
        EXPECT_STREQ(events[0].module, c.module);
        EXPECT_EQ(events[0].index, c.index) << hostlog::ToUtf8(c.module);
    }
    LONG mark = TcEventCount();
    // The hash matches all three registered identifiers, so only a comparison of the whole
    // identifier can tell that this one is unknown.
    Create(SameHashAs(base, 3), 0, E_NOINTERFACE);
    EXPECT_TRUE(Events(mark).empty());
}

// A create function that calls the same manager on its own thread goes
// through, for the module's code in this program and for the built DLL: the
// manager's lock is taken again by its holder. The call runs on a thread of
// its own; one that does not finish is a deadlock, which ends the program,
// since the manager it holds cannot be torn down.
template <class Source>
class CreateCallingBack : public ManagerFixture<Source> {};

using BothSources = ::testing::Types<CoreManager, BuiltManager>;
// Each typed test of this suite runs once per listed source. The fixture's base depends on the
// type parameter, which is why its members are reached through this-> in the body.
TYPED_TEST_SUITE(CreateCallingBack, BothSources);

TYPED_TEST(CreateCallingBack, APluginMayCallTheManagerOnItsOwnThreadWhileCreating) {
    // The calling plugin is the second of its module, with another module after it.
    TcModuleConfig config = ModuleWith(2, 30, AVPF_MULTI_INSTANCE);
    config.plugins[1].callManagerInCreate = 1;
    this->AddPlugin(L"AVPlugin_C.dll", config);
    this->tree.MakeDir(L"sub");
    this->AddPlugin(L"sub\\AVPlugin_D.dll", 1, 38);
    this->Init(this->tree.Root());
    IAVPluginManager* itf = this->manager.Interface();
    // Must be set before the creation: this is the manager the plugin's create function calls back
    // into.
    TcSetManager(itf);

    struct Call {
        HRESULT created = E_FAIL;
        HRESULT released = E_FAIL;
        DWORD threadId = 0;
    };
    // Shared ownership, with the lambda capturing by value, keeps the results alive for the worker
    // even if the wait ends first. The E_FAIL presets keep a call that did not happen from passing
    // as a success.
    auto call = std::make_shared<Call>();
    const GUID id = config.plugins[1].guid;
    if (!FinishesOnAnotherThread(
            [call, itf, id] {
                call->threadId = GetCurrentThreadId();
                IAVPlugin* plugin = nullptr;
                call->created = itf->CreatePlugin(&id, 0, &plugin);
                if (plugin != nullptr) call->released = itf->ReleasePlugin(plugin);
            },
            10000)) {
        std::fprintf(stderr, "FATAL: CreatePlugin with a callback did not finish within 10 s: a deadlock\n");
        // ExitProcess does not go through the C library's normal exit, so buffered output, the
        // test framework's included, is written out first.
        std::fflush(nullptr);
        ExitProcess(1);
    }
    TcSetManager(nullptr);
    EXPECT_EQ(call->created, S_OK);
    EXPECT_EQ(call->released, S_OK);
    std::vector<TcEvent> callbacks = EventsOfKind(TC_EV_CALLBACK);
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].result, 3) << "the callback saw the whole registry";
    // The callback ran on the thread that was inside CreatePlugin, so what went through was a
    // repeated entry by the lock's holder and not a call from another thread.
    EXPECT_EQ(callbacks[0].threadId, call->threadId);
    EXPECT_TRUE(LockIsFree(itf)) << "the lock is still held";
}

TEST_F(PluginManager, ThreadsCreatingAndReleasingKeepEveryCountExact) {
    Load(2, 31, AVPF_MULTI_INSTANCE);
    TcModuleConfig single = ModuleWith(1, 32);
    AddPlugin(L"AVPlugin_Single.dll", single);
    // Written after Load's scan and loaded on its own, the single-instance plugin becomes entry 2
    // behind the two multi-instance ones, so i % 3 in the threads covers the whole registry.
    Peer(manager).TryLoadPluginDll(tree.Path(L"AVPlugin_Single.dll").c_str());
    TcSetRecording(0);

    const GUID multi = PluginGuid(31, 1);
    const GUID one = PluginGuid(32, 0);
    std::atomic<int> singleCreated{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                IAVPlugin* plugin = nullptr;
                // A reference to one of the two constants, not a copy, so the address comparison
                // below tells which was chosen. Each thread asks for the single-instance plugin in
                // 100 of its 300 rounds, shifted by t so that the threads fall out of step.
                const GUID& id = (i + t) % 3 == 0 ? one : multi;
                HRESULT hr = manager->CreatePlugin(&id, 0, &plugin);
                // A refusal is expected whenever another thread holds the single instance, so
                // successes are counted and failures are not reported.
                if (&id == &one && hr == S_OK) ++singleCreated;
                if (hr == S_OK) {
                    plugin->Method7(1, 2, 3, 4);
                    manager->ReleasePlugin(plugin);
                }
                AVPluginDesc desc;
                manager->GetPluginInfo(i % 3, &desc);
                manager->GetPluginCount();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // Without at least one success the limit checked next would say nothing about competing
    // creations.
    EXPECT_GT(singleCreated.load(), 0);
    EXPECT_EQ(TcMaxLiveCount(L"AVPlugin_Single.dll", 0), 1);
    EXPECT_EQ(Peer(manager).LiveInstanceCount(), 0);
    for (int i = 0; i < manager->GetPluginCount(); ++i) EXPECT_EQ(Peer(manager).EntryInstanceCount(i), 0);
    // Every handle given out, from 1 up, must have been destroyed exactly once: 0 would be a lost
    // instance and 2 a double release.
    for (LONG handle = 1; handle <= TcHandleCount(); ++handle) {
        ASSERT_EQ(TcDestroyCount(static_cast<AVPluginHandle>(handle)), 1) << handle;
    }
}

}  // namespace

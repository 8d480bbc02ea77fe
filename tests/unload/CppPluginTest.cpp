// What avplugin_add_module gives a C++ plugin in place of the C++ runtime's
// own pieces works as the language requires: a function-local static is
// constructed once however many threads reach it first, an over-aligned type
// gets aligned memory, plain new and virtual calls through an abstract base
// work, a vector grows, and all of it starts afresh when the module is loaded
// again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <malloc.h>

#include "AVPluginManager/AVPluginTypes.h"
#include "BuiltManager.h"
#include "HostSide/ManagerModule.h"
#include "HostSide/ProcessMark.h"
#include "TempTree.h"
#include "UnloadModules.h"

using namespace testing_support;

namespace {

struct Use {
    LONG result = -1;
    DWORD constructions = 0;
    DWORD aligned = 0;
    DWORD calls = 0;
    DWORD sum = 0;
};

TEST(CppPlugin, ALocalStaticIsConstructedOnceAcrossThreadsInEveryLoad) {
    TempTree tree;
    std::wstring dll = tree.CopyModule(AVPM_CPP_FEATURES_DLL, L"AVPlugin_CppFeatures.dll");
    constexpr int kThreads = 8;
    for (int round = 0; round < 10; ++round) {
        hostside::UniqueModule module(LoadLibraryW(dll.c_str()));
        ASSERT_TRUE(module.Valid());
        auto getInfo = hostside::ExportAs<ZKAVPluginGetInfoFn>(module.Get(), AVPLUGIN_GETINFO_EXPORT);
        AVPluginInfo info = {};
        ASSERT_TRUE(getInfo != nullptr && SUCCEEDED(getInfo(0, &info)));
        AVPluginHandle instance = info.pfnCreate(nullptr, 0);
        ASSERT_NE(instance, 0u);

        std::vector<Use> uses(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                Use& use = uses[t];
                use.result = info.pfnMethod7(instance, reinterpret_cast<AVPluginArg>(&use.constructions),
                                             reinterpret_cast<AVPluginArg>(&use.aligned),
                                             reinterpret_cast<AVPluginArg>(&use.calls),
                                             reinterpret_cast<AVPluginArg>(&use.sum));
            });
        }
        for (std::thread& thread : threads) thread.join();
        std::vector<bool> callSeen(kThreads + 1, false);
        for (const Use& use : uses) {
            EXPECT_EQ(use.result, 0);
            EXPECT_EQ(use.constructions, 1u) << "round " << round;
            EXPECT_EQ(use.aligned, 1u);
            EXPECT_EQ(use.sum, 5050u);
            ASSERT_GE(use.calls, 1u);
            ASSERT_LE(use.calls, static_cast<DWORD>(kThreads));
            callSeen[use.calls] = true;
        }
        for (int call = 1; call <= kThreads; ++call) EXPECT_TRUE(callSeen[call]) << "virtual call " << call;
        EXPECT_EQ(info.pfnDestroy(instance), 0);
    }
}

// The feature plugin loaded from a folder of its own, with one instance.
class FeaturePlugin : public ::testing::Test {
protected:
    void SetUp() override {
        module.Reset(LoadLibraryW(tree.CopyModule(AVPM_CPP_FEATURES_DLL, L"AVPlugin_CppFeatures.dll").c_str()));
        ASSERT_TRUE(module.Valid());
        auto getInfo = hostside::ExportAs<ZKAVPluginGetInfoFn>(module.Get(), AVPLUGIN_GETINFO_EXPORT);
        ASSERT_TRUE(getInfo != nullptr && SUCCEEDED(getInfo(0, &info)));
        instance = info.pfnCreate(nullptr, 0);
        ASSERT_NE(instance, 0u);
    }
    void TearDown() override {
        if (instance != 0) {
            EXPECT_EQ(info.pfnDestroy(instance), 0);
        }
    }
    // The plugin's ordinary use, which must still work after what a test did.
    void ExpectOrdinaryUse() {
        Use use;
        EXPECT_EQ(info.pfnMethod7(instance, reinterpret_cast<AVPluginArg>(&use.constructions),
                                  reinterpret_cast<AVPluginArg>(&use.aligned), 0,
                                  reinterpret_cast<AVPluginArg>(&use.sum)),
                  0);
        EXPECT_EQ(use.aligned, 1u);
        EXPECT_EQ(use.sum, 5050u);
    }

    TempTree tree;
    hostside::UniqueModule module;
    AVPluginInfo info = {};
    AVPluginHandle instance = 0;
};

// A request no heap can meet: what nothrow new gives for it in a module is
// null, plain form and array form, and the module and its host go on.
TEST_F(FeaturePlugin, NothrowNewOfAnImpossibleSizeGivesNullAndTheHostLivesOn) {
    const AVPluginArg impossible = sizeof(void*) == 4 ? AVPluginArg{0x7FFFFFF0u} : ~AVPluginArg{0} >> 1 & ~AVPluginArg{15};
    AVPluginArg plain = 1;
    AVPluginArg array = 1;
    EXPECT_EQ(info.pfnMethod8(instance, impossible, reinterpret_cast<AVPluginArg>(&plain),
                              reinterpret_cast<AVPluginArg>(&array)),
              0);
    EXPECT_EQ(plain, 0u);
    EXPECT_EQ(array, 0u);
    // A size that fits is still served by the same operators.
    EXPECT_EQ(info.pfnMethod8(instance, 64, reinterpret_cast<AVPluginArg>(&plain),
                              reinterpret_cast<AVPluginArg>(&array)),
              0);
    EXPECT_NE(plain, 0u);
    EXPECT_NE(array, 0u);
    ExpectOrdinaryUse();
}

// Over-aligned objects made and deleted by the hundred thousand go back to
// the heap they came from: both heaps stay sound and the memory flat.
TEST_F(FeaturePlugin, OverAlignedObjectsDeletedManyTimesLeaveTheHeapsSoundAndFlat) {
    constexpr AVPluginArg kPerCall = 10000;
    DWORD aligned = 0;
    ASSERT_EQ(info.pfnMethod9(instance, kPerCall, reinterpret_cast<AVPluginArg>(&aligned), 0), 0);
    const hostside::ProcessMark before = hostside::TakeMark();
    for (int call = 0; call < 20; ++call) {
        ASSERT_EQ(info.pfnMethod9(instance, kPerCall, reinterpret_cast<AVPluginArg>(&aligned), 0), 0);
        ASSERT_EQ(aligned, kPerCall);
    }
    const hostside::ProcessMark after = hostside::TakeMark();
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
    EXPECT_TRUE(HeapValidate(reinterpret_cast<HANDLE>(_get_heap_handle()), 0, nullptr));
    // 200000 blocks lost would be some 20 MB.
    constexpr std::size_t kNoise = 2 * 1024 * 1024;
    EXPECT_LT(after.heapBusyBytes, before.heapBusyBytes + kNoise)
        << hostside::Describe(before) << " -> " << hostside::Describe(after);
    EXPECT_LT(after.privateCommittedBytes, before.privateCommittedBytes + kNoise)
        << hostside::Describe(before) << " -> " << hostside::Describe(after);
    ExpectOrdinaryUse();
}

// The module's static guard itself, round after round on a fresh guard: one
// thread wins it and initialises while the others wait on it, released at
// one moment; exactly one initialisation a round, every round.
TEST_F(FeaturePlugin, AStaticGuardLetsExactlyOneThreadInitialiseEveryRound) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    std::vector<long long> guards(kRounds, 0);
    std::vector<LONG> constructions(kRounds, 0);
    std::atomic<int> round{-1};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                while (round.load() < r) {
                }
                info.pfnMethod4(instance, reinterpret_cast<AVPluginArg>(&guards[static_cast<size_t>(r)]),
                                reinterpret_cast<AVPluginArg>(&constructions[static_cast<size_t>(r)]), 200);
                ++finished;
            }
        });
    }
    for (int r = 0; r < kRounds; ++r) {
        round = r;
        while (finished.load() < kThreads * (r + 1)) {
        }
    }
    for (std::thread& thread : threads) thread.join();
    int wrong = 0;
    for (int r = 0; r < kRounds; ++r) {
        if (constructions[static_cast<size_t>(r)] != 1) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "rounds of " << kRounds << " without exactly one initialisation";
}

// The manager DLL has the same runtime pieces, but its nothrow new is reached
// from outside only when the process has no memory left, since the sizes it
// asks for are its own. On x86 that can be made: every free range of the
// address space reserved and the C runtime's heap filled, block size by block
// size. A new instance then cannot be handed out: CreatePlugin says so, ends
// the plugin's instance, and the manager goes on once memory is back.
class ManagerWithoutMemory : public testing_support::HostedManager {};

TEST_F(ManagerWithoutMemory, CreatePluginWithTheProcessOutOfMemoryReportsItAndGoesOn) {
#if defined(_WIN64)
    GTEST_SKIP() << "a 64-bit address space cannot be used up";
#else
    AddPlugin(L"AVPlugin_M.dll", 1, 70, AVPF_MULTI_INSTANCE);
    Init(tree.Root());
    const GUID id = testing_support::PluginGuid(70, 0);
    IAVPlugin* first = nullptr;
    ASSERT_EQ(manager->CreatePlugin(&id, 0, &first), S_OK);  // the instance list has its storage now
    const LONG handlesBefore = TcHandleCount();

    // Nothing below may allocate until everything is given back.
    static void* reserved[65536];
    size_t reservedCount = 0;
    for (SIZE_T size = SIZE_T{1} << 30; size >= 4096; size /= 2) {
        while (reservedCount < sizeof(reserved) / sizeof(reserved[0])) {
            void* range = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
            if (range == nullptr) break;
            reserved[reservedCount++] = range;
        }
    }
    void* blocks = nullptr;  // each block holds the one taken before it
    long filled = 0;
    for (size_t size = 1 << 20; size >= sizeof(void*); size = size > 512 ? size / 2 : size - sizeof(void*)) {
        while (void** block = static_cast<void**>(std::malloc(size))) {
            *block = blocks;
            blocks = block;
            ++filled;
        }
    }
    IAVPlugin* plugin = nullptr;
    const HRESULT hr = manager->CreatePlugin(&id, 0, &plugin);
    while (blocks != nullptr) {
        void* next = *static_cast<void**>(blocks);
        std::free(blocks);
        blocks = next;
    }
    for (size_t i = 0; i < reservedCount; ++i) VirtualFree(reserved[i], 0, MEM_RELEASE);

    EXPECT_GT(filled, 0);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(plugin, nullptr);
    ASSERT_EQ(TcHandleCount(), handlesBefore + 1) << "the plugin's create function was not reached";
    EXPECT_EQ(TcDestroyCount(static_cast<AVPluginHandle>(TcHandleCount())), 1) << "the instance was not ended";
    ASSERT_EQ(manager->CreatePlugin(&id, 0, &plugin), S_OK);
    EXPECT_EQ(manager->ReleasePlugin(plugin), S_OK);
    EXPECT_EQ(manager->ReleasePlugin(first), S_OK);
#endif
}

TEST(CppPlugin, AModuleBuiltWithExceptionsThrowsAndCatchesInsideItself) {
    TempTree tree;
    hostside::UniqueModule module(
        LoadLibraryW(tree.CopyModule(AVPM_CPP_EXCEPTIONS_DLL, L"AVPlugin_CppExceptions.dll").c_str()));
    ASSERT_TRUE(module.Valid());
    auto getInfo = hostside::ExportAs<ZKAVPluginGetInfoFn>(module.Get(), AVPLUGIN_GETINFO_EXPORT);
    AVPluginInfo info = {};
    ASSERT_TRUE(getInfo != nullptr && SUCCEEDED(getInfo(0, &info)));
    AVPluginHandle instance = info.pfnCreate(nullptr, 0);
    DWORD caught = 0;
    EXPECT_EQ(info.pfnMethod7(instance, reinterpret_cast<AVPluginArg>(&caught), 0, 0, 0), 0);
    EXPECT_EQ(caught, 1u);
    info.pfnDestroy(instance);
}

}  // namespace

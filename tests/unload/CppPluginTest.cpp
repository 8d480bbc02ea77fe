// What avplugin_add_module gives a C++ plugin in place of the C++ runtime's
// own pieces works as the language requires: a function-local static is
// constructed once however many threads reach it first, an over-aligned type
// gets aligned memory, plain new and virtual calls through an abstract base
// work, a vector grows, and all of it starts afresh when the module is loaded
// again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <malloc.h>

#include "AVPluginManager/AVPluginTypes.h"
#include "HostSide/ManagerModule.h"
#include "ProcessMark.h"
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
    const unload_probe::ProcessMark before = unload_probe::TakeMark();
    for (int call = 0; call < 20; ++call) {
        ASSERT_EQ(info.pfnMethod9(instance, kPerCall, reinterpret_cast<AVPluginArg>(&aligned), 0), 0);
        ASSERT_EQ(aligned, kPerCall);
    }
    const unload_probe::ProcessMark after = unload_probe::TakeMark();
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
    EXPECT_TRUE(HeapValidate(reinterpret_cast<HANDLE>(_get_heap_handle()), 0, nullptr));
    // 200000 blocks lost would be some 20 MB.
    constexpr std::size_t kNoise = 2 * 1024 * 1024;
    EXPECT_LT(after.heapBusyBytes, before.heapBusyBytes + kNoise)
        << unload_probe::Describe(before) << " -> " << unload_probe::Describe(after);
    EXPECT_LT(after.privateCommittedBytes, before.privateCommittedBytes + kNoise)
        << unload_probe::Describe(before) << " -> " << unload_probe::Describe(after);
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

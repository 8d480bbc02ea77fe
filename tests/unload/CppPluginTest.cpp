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

#include "AVPluginManager/AVPluginTypes.h"
#include "HostSide/ManagerModule.h"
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

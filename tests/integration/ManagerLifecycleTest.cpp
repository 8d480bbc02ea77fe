// A host's whole session with the built DLL: create the manager by its class
// identifier, find plugin modules beside the DLL, list, create, forward,
// release and tear down, with the exact log lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "HostLog/HostLogService.h"
#include "Journal.h"
#include "ModuleHost.h"
#include "TempTree.h"
#include "TestPaths.h"

using namespace testing_support;

namespace {

// Log lines go into the plugins' journal too, so their order against plugin
// calls can be checked.
constexpr int kLogLine = 100;
// Given to the log host as its line callback, this turns each log line into a journal event. The
// text goes into the module field, where lstrcpynW cuts it to TC_NAME_UNITS - 1 characters, so a
// long path line can't be compared whole from there. Index -1 marks an event that belongs to no
// plugin.
void JournalLine(const std::wstring& line) {
    TcEvent event = {};
    event.kind = kLogLine;
    event.index = -1;
    lstrcpynW(event.module, line.c_str(), TC_NAME_UNITS);
    TcRecord(&event);
}

// Each test gets its own folder tree with the manager DLL and two copies of one test plugin DLL,
// one of them a folder deeper. The copies offer 2 + 1 = 3 plugins, the count the tests expect.
class HostSession : public ::testing::Test {
protected:
    void SetUp() override {
        dll = tree.CopyModule(AVPM_MANAGER_DLL, L"AVPluginManager.dll");
        tree.MakeDir(L"AVPlugins\\video");
        // The two copies are told apart by file name alone, so the names given to TcConfigure
        // below must match the names used here.
        a = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, L"AVPlugins\\AVPlugin_Audio.dll");
        b = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, L"AVPlugins\\video\\AVPlugin_Video.dll");
        TcModuleConfig audio = ModuleWith(2, 60);
        TcModuleConfig video = ModuleWith(1, 61, AVPF_MULTI_INSTANCE);
        // A plain non-zero result from Method7, which the first test expects the manager's object
        // to report as E_FAIL.
        video.plugins[0].methodResult[7] = 5;
        TcConfigure(L"AVPlugin_Audio.dll", &audio);
        TcConfigure(L"AVPlugin_Video.dll", &video);
        module.reset(new LoadedModule(dll));
        ASSERT_TRUE(module->ok());
        manager = module->CreateManager(host.AsHost());
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override {
        // The manager's code lives in the DLL, so it must be released before the module goes. The
        // pointer is null when SetUp stopped early or when the test has already released the
        // manager itself.
        if (manager != nullptr) manager->Release();
        module.reset();
    }

    // Members are destroyed in reverse order: the module goes before the host, whose log the DLL
    // holds until it unloads, and before the tree that contains the loaded files.
    JournalScope journal;
    TempTree tree;
    hostlog::LogHost host{JournalLine};
    std::unique_ptr<LoadedModule> module;
    IAVPluginManager* manager = nullptr;
    std::wstring dll, a, b;
};

TEST_F(HostSession, FindsListsCreatesForwardsReleasesAndTearsDown) {
    ASSERT_EQ(manager->InitPlugins(nullptr), S_OK);
    std::wstring root = tree.Path(L"AVPlugins\\");
    // The plugin in AVPlugins itself comes before the one in the video subfolder, and the index in
    // the GetAVPluginInfo lines starts again at 0 for each module.
    std::vector<std::wstring> expected = {
        L"Construction AVPluginManager Component.\n",
        L"InitPlugins,PluginPath = " + root + L".\n",
        L"TryLoadPluginDll,PluginDll = " + a + L".\n",
        L"GetAVPluginInfo 0 success,name = Plugin60.0,DllPath = " + a + L".\n",
        L"GetAVPluginInfo 1 success,name = Plugin60.1,DllPath = " + a + L".\n",
        L"TryLoadPluginDll Successed,DllPath = " + a + L".\n",
        L"TryLoadPluginDll,PluginDll = " + b + L".\n",
        L"GetAVPluginInfo 0 success,name = Plugin61.0,DllPath = " + b + L".\n",
        L"TryLoadPluginDll Successed,DllPath = " + b + L".\n",
    };
    EXPECT_EQ(host.Lines(), expected);

    ASSERT_EQ(manager->GetPluginCount(), 3);
    AVPluginDesc desc;
    // Manager indexes run on across modules: 0 and 1 are the audio plugins, so 2 is the video
    // module's first.
    ASSERT_EQ(manager->GetPluginInfo(2, &desc), S_OK);
    EXPECT_STREQ(desc.name, L"Plugin61.0");
    EXPECT_EQ(desc.flags, AVPF_MULTI_INSTANCE);

    GUID audioId = PluginGuid(60, 1);
    GUID videoId = PluginGuid(61, 0);
    IAVPlugin* audio = nullptr;
    IAVPlugin* video1 = nullptr;
    IAVPlugin* video2 = nullptr;
    // The order video, audio, video fixes the create events: creates[0] is video1, creates[1] is
    // audio and creates[2] is video2. The handle checks below depend on it.
    ASSERT_EQ(manager->CreatePlugin(&videoId, 1, &video1), S_OK);
    ASSERT_EQ(manager->CreatePlugin(&audioId, 2, &audio), S_OK);
    ASSERT_EQ(manager->CreatePlugin(&videoId, 3, &video2), S_OK);
    EXPECT_EQ(audio->GetType(), 101u);
    EXPECT_EQ(video1->GetFlags(), AVPF_MULTI_INSTANCE);
    EXPECT_EQ(audio->Method7(1, 2, 3, 4), S_OK);
    EXPECT_EQ(video2->Method7(1, 2, 3, 4), E_FAIL);  // the video plugin returns 5
    EXPECT_EQ(video2->Method4(7, 8, 9), S_OK);

    std::vector<TcEvent> creates = EventsOfKind(TC_EV_CREATE);
    ASSERT_EQ(creates.size(), 3u);
    std::vector<TcEvent> methods = EventsOfKind(TC_EV_METHOD);
    ASSERT_EQ(methods.size(), 3u);
    // The calls were audio Method7, video2 Method7 and video2 Method4, so methods[0] must carry
    // the audio handle and methods[2] the handle of the second video instance.
    EXPECT_EQ(methods[0].handle, creates[1].handle);
    EXPECT_EQ(methods[0].args[3], 4u);
    EXPECT_EQ(methods[2].handle, creates[2].handle);
    EXPECT_EQ(methods[2].method, 4);

    EXPECT_EQ(manager->ReleasePlugin(audio), S_OK);
    // Taken after the audio instance is released, so its destroy event stays out of the trail;
    // what follows comes from the manager's own teardown of the two video instances left open.
    LONG mark = TcEventCount();
    EXPECT_EQ(manager->Release(), 0u);
    // The last reference is gone, so the pointer is cleared to keep TearDown from releasing it a
    // second time.
    manager = nullptr;

    std::vector<std::string> trail = EventTrail(mark);
    ASSERT_EQ(trail.size(), 5u);
    EXPECT_EQ(trail[0], "destroy:AVPlugin_Video.dll#0");
    EXPECT_EQ(trail[1], "destroy:AVPlugin_Video.dll#0");
    EXPECT_EQ(trail[2], "detach:AVPlugin_Audio.dll");
    EXPECT_EQ(trail[3], "detach:AVPlugin_Video.dll");
    std::vector<TcEvent> events = Events(mark);
    // Both destroy entries read the same in the trail; the handles in the raw events show which
    // instance ended first.
    EXPECT_EQ(events[0].handle, creates[0].handle) << "the oldest instance ends first";
    EXPECT_EQ(events[4].kind, kLogLine);
    EXPECT_STREQ(events[4].module, L"Destruction AVPluginManager Component.\n");
    EXPECT_EQ(module->Functions().pfnCanUnloadNow(), S_OK);
    // A null handle shows that the manager really freed the audio plugin's DLL, while the
    // manager's own DLL is still loaded.
    EXPECT_EQ(GetModuleHandleW(a.c_str()), nullptr);
}

TEST_F(HostSession, AnEmptyPathAlsoMeansTheFolderBesideTheModule) {
    ASSERT_EQ(manager->InitPlugins(L""), S_OK);
    std::vector<std::wstring> lines = host.Lines();
    // Guards lines[1] below; lines[0] is the construction line written before InitPlugins ran.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], L"InitPlugins,PluginPath = " + tree.Path(L"AVPlugins\\") + L".\n");
    EXPECT_EQ(manager->GetPluginCount(), 3);
}

// The current directory belongs to the whole process, so a change left behind by loading plugins
// would alter how the host resolves its own relative paths.
TEST_F(HostSession, TheCurrentDirectoryIsTheOneTheHostHad) {
    std::wstring before = CurrentDirectory();
    manager->InitPlugins(nullptr);
    EXPECT_EQ(CurrentDirectory(), before);
}

}  // namespace

// The registry is the same with or without the cache: over trees generated
// from a seed (many modules in the root and in subfolders, identifiers
// shared within and across modules, refused modules and refused records, a
// folder too deep to be scanned), a cold cached scan, a warm scan that loads
// on use and a warm scan that loads everything each give exactly the default
// scan's registry, and CreatePlugin answers every identifier as it does
// after a default scan. AVPM_CACHE_SEEDS runs more seeds.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "CacheTestSupport.h"
#include "Reliability.h"

using namespace cache_tests;

namespace {

// Lays out one generated tree; returns how many modules it holds.
int LayTree(TempTree& tree, unsigned seed) {
    std::mt19937 random(seed);
    const std::vector<std::wstring> folders = {L"", L"a\\", L"b\\", L"c\\"};
    tree.MakeDir(L"a");
    tree.MakeDir(L"b");
    tree.MakeDir(L"c\\deep");
    const int modules = 6 + static_cast<int>(random() % 10);
    for (int i = 0; i < modules; ++i) {
        std::wstring name = L"AVPlugin_P" + std::to_wstring(seed) + L"_" + std::to_wstring(i) + L".dll";
        std::wstring relative = folders[random() % folders.size()] + name;
        // Identifiers from a small pool of seeds, so records share them.
        TcModuleConfig config = ModuleWith(1 + static_cast<int>(random() % 5), 900 + random() % 4,
                                           random() % 2 ? AVPF_MULTI_INSTANCE : 0);
        switch (random() % 10) {
            case 0: tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, relative); continue;
            case 1: tree.CopyModule(AVPM_DLLMAIN_FAILS_PLUGIN_DLL, relative); continue;
            case 2: tree.WriteFile(relative, "not a module " + std::to_string(i)); continue;
            case 3: config.countResult = E_ACCESSDENIED; break;
            case 4: config.infoFailMask = 1u << (random() % 5); break;
            case 5: config.plugins[0].nullFunction = TC_FN_DESTROY; break;
            case 6: config.plugins[0].unterminatedName = 1; break;
            case 7: config.plugins[0].createReturnsZero = 1; break;
            default: break;
        }
        LayPlugin(tree, relative, config);
    }
    // Never scanned: one level too deep.
    LayPlugin(tree, L"c\\deep\\AVPlugin_P" + std::to_wstring(seed) + L"_deep.dll", ModuleWith(1, 950));
    return modules;
}

// CreatePlugin of each identifier of the registry, in order, with its result.
std::vector<HRESULT> CreateEach(IAVPluginManager* manager, const std::vector<AVPluginDesc>& registry) {
    std::vector<HRESULT> results;
    std::vector<IAVPlugin*> live;
    for (const AVPluginDesc& desc : registry) {
        IAVPlugin* plugin = nullptr;
        HRESULT hr = manager->CreatePlugin(&desc.guid, 0, &plugin);
        results.push_back(hr);
        if (SUCCEEDED(hr)) {
            live.push_back(plugin);
        }
    }
    for (IAVPlugin* plugin : live) {
        EXPECT_EQ(manager->ReleasePlugin(plugin), S_OK);
    }
    return results;
}

class CachedRegistry : public CacheFixture {};

TEST_F(CachedRegistry, EqualsTheDefaultScansOverGeneratedTrees) {
    const unsigned seeds = static_cast<unsigned>(reliability::EnvironmentNumber("AVPM_CACHE_SEEDS", 10));
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempTree own;
        LayTree(own, seed);
        const std::wstring root = own.Root();
        std::vector<AVPluginDesc> expected;
        std::vector<HRESULT> creations;
        {
            Scanned reference = Scan(0, root);
            expected = Snapshot(reference.Get());
            creations = CreateEach(reference.Get(), expected);
        }
        ASSERT_FALSE(expected.empty());
        ASSERT_TRUE(DeleteFileW(CacheFile().c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND);

        struct Pass {
            const char* what;
            DWORD flags;
            DWORD registeredState;  // what a module with records is after the scan
        };
        const Pass passes[] = {
            {"cold", AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, AVMODULE_LOADED},
            {"warm, loading on use", AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, AVMODULE_DEFERRED},
            {"warm, loading all", AVSCAN_CACHE, AVMODULE_LOADED},
            {"warm again, loading on use", AVSCAN_CACHE | AVSCAN_LOAD_ON_USE, AVMODULE_DEFERRED},
        };
        for (const Pass& pass : passes) {
            SCOPED_TRACE(pass.what);
            Scanned scanned = Scan(pass.flags, root);
            EXPECT_TRUE(SameRegistry(Snapshot(scanned.Get()), expected));
            LONG listed = 0;
            for (const Status& status : Statuses(scanned.Get())) {
                listed += status.plugins;
                if (status.plugins > 0) {
                    EXPECT_EQ(status.state, pass.registeredState) << reliability::Utf8(status.path);
                }
                EXPECT_EQ(status.path.find(L"\\deep\\"), std::wstring::npos);
            }
            EXPECT_EQ(listed, static_cast<LONG>(expected.size()));
            EXPECT_EQ(CreateEach(scanned.Get(), expected), creations);
            EXPECT_TRUE(SameRegistry(Snapshot(scanned.Get()), expected)) << "after first use";
            scanned.Reset();
            EXPECT_TRUE(CacheFileValid(CacheFile()));
        }
    }
}

}  // namespace

// One cache file for several roots, scanned in turn by a host that spells a
// root otherwise than the file holds its modules (in case only, the same
// folder), with writes while a scan runs and a rescan in between. Every
// version of the file holds each module once, as the file system compares
// names, and the next manager reads it: a module held twice makes a reader
// refuse the whole file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AVPluginManager/IAVPluginManager3.h"
#include "CacheEntries.h"
#include "CacheTestSupport.h"
#include "WrittenAsItGoes.h"

using namespace cache_tests;

namespace {

constexpr DWORD kWarm = AVSCAN_CACHE | AVSCAN_LOAD_ON_USE;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class SeveralRoots : public CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        empty = tree.MakeDir(L"empty\\");
    }

    // Whether a manager started on a file of these bytes reads it and uses it.
    testing::AssertionResult NextReaderTakes(const std::string& bytes) {
        const std::wstring file = tree.Path(L"next.cache");
        if (!WriteBytes(file, bytes)) {
            return testing::AssertionFailure() << "cannot write the file for the next reader";
        }
        Scanned next(manager.Module(), host.AsHost());
        if (next.Get() == nullptr || SetOptions(next.Get(), kWarm, file) != S_OK) {
            return testing::AssertionFailure() << "no manager to read it";
        }
        host.ClearLines();
        InitChecked(next.Get(), empty.c_str());
        IAVPluginManager3* third = nullptr;
        if (next->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)) != S_OK) {
            return testing::AssertionFailure() << "no third interface";
        }
        AVScanResult result = {};
        result.cbSize = sizeof result;
        HRESULT hr = third->GetScanResult(&result);
        third->Release();
        std::wstring ignored;
        for (const std::wstring& line : Lines()) {
            if (line.find(L"RegistryCache,") != std::wstring::npos) ignored += line;
        }
        if (hr != S_OK || (result.flags & AVSCANR_CACHE_READ) == 0 || (result.flags & AVSCANR_CACHE_IGNORED) != 0) {
            return testing::AssertionFailure() << "the next reader did not take the file: flags 0x" << std::hex
                                               << result.flags << ", " << Narrow(ignored);
        }
        return testing::AssertionSuccess();
    }

    // A version of the file: read whole, every module once, modules of them, taken by the next reader.
    void Check(const std::string& what, const std::string& bytes, size_t modules) {
        SCOPED_TRACE(what);
        CacheContent content = ReadCacheEntries(bytes);
        ASSERT_TRUE(content.valid) << content.fault;
        for (const std::wstring& twice : PathsHeldTwice(content)) {
            ADD_FAILURE() << "held twice: " << Narrow(twice);
        }
        EXPECT_EQ(content.entries.size(), modules);
        EXPECT_TRUE(NextReaderTakes(bytes));
    }

    static bool Holds(const std::string& bytes, const std::wstring& path) {
        // Spelled exactly so, as the file system's names may differ in case only.
        for (const CacheEntry& entry : ReadCacheEntries(bytes).entries) {
            if (entry.path == path) return true;
        }
        return false;
    }

    std::wstring empty;
};

TEST_F(SeveralRoots, RootsScannedInTurnUnderOtherSpellingsLeaveNoModuleTwice) {
    tree.MakeDir(L"a\\sub");
    tree.MakeDir(L"b");
    LayPlugin(tree, L"a\\AVPlugin_A1.dll", ModuleWith(2, 41));
    tree.CopyModule(AVPM_ONE_EXPORT_PLUGIN_DLL, L"a\\AVPlugin_A2.dll");
    LayPlugin(tree, L"a\\sub\\AVPlugin_A3.dll", ModuleWith(1, 42));
    LayPlugin(tree, L"b\\AVPlugin_B1.dll", ModuleWith(3, 43));
    LayPlugin(tree, L"b\\AVPlugin_B2.dll", ModuleWith(1, 44));
    Scan(kWarm, tree.Path(L"a\\")).Reset();
    Scan(kWarm, tree.Path(L"b\\")).Reset();
    Check("each root scanned once", ReadBytes(CacheFile()), 5);

    // The first root again, spelled in capitals: the same modules, remembered,
    // the file taking the new spelling. Written once while the scan runs,
    // before its subfolder's module is reached.
    const std::wstring upper = tree.Path(L"A\\");
    WrittenAsItGoes watch(CacheFile());
    Scanned scanned(manager.Module(), host.AsHost());
    ASSERT_NE(scanned.Get(), nullptr);
    ASSERT_EQ(watch.Attach(scanned.Get(), kWarm), S_OK);
    InitChecked(scanned.Get(), upper.c_str());
    std::vector<Status> statuses = Statuses(scanned.Get());
    ASSERT_EQ(statuses.size(), 3u);
    for (const Status& status : statuses) {
        EXPECT_EQ(status.flags, static_cast<DWORD>(AVMODULEF_REMEMBERED)) << Narrow(status.path);
        EXPECT_EQ(status.path.compare(0, upper.size(), upper), 0) << Narrow(status.path);
    }
    const std::string goingOn = watch.FileAt(AVSCANEV_MODULE_START, upper + L"sub\\AVPlugin_A3.dll");
    ASSERT_TRUE(Holds(goingOn, upper + L"AVPlugin_A1.dll")) << "nothing was written as the scan went";
    Check("written while the capitals' scan ran", goingOn, 5);
    Check("after the capitals' scan", ReadBytes(CacheFile()), 5);

    // A rescan of the same manager with two new modules: written once more
    // while it runs, the other root's entries kept from the scan before.
    IAVPluginManager3* third = nullptr;
    ASSERT_EQ(scanned->QueryInterface(IID_IAVPluginManager3, reinterpret_cast<void**>(&third)), S_OK);
    LayPlugin(tree, L"a\\AVPlugin_A4.dll", ModuleWith(1, 45));
    LayPlugin(tree, L"a\\AVPlugin_A5.dll", ModuleWith(1, 46));
    watch.Clear();
    EXPECT_EQ(third->Rescan(), S_OK);
    third->Release();
    ASSERT_EQ(Statuses(scanned.Get()).size(), 5u);
    std::string rescanning;
    for (const WrittenAsItGoes::Seen& seen : watch.Seens()) {
        if (seen.event == AVSCANEV_MODULE_DONE) rescanning = seen.file;  // the last module's end
    }
    ASSERT_TRUE(Holds(rescanning, upper + L"AVPlugin_A4.dll") && Holds(rescanning, upper + L"AVPlugin_A5.dll"))
        << "nothing was written as the rescan went";
    Check("written while the rescan ran", rescanning, 7);
    Check("after the rescan", ReadBytes(CacheFile()), 7);
    scanned.Reset();

    // The second root, spelled in capitals too, takes the file as it is.
    host.ClearLines();
    Scanned b = Scan(kWarm, tree.Path(L"B\\"));
    for (const Status& status : Statuses(b.Get())) {
        EXPECT_EQ(status.flags, static_cast<DWORD>(AVMODULEF_REMEMBERED)) << Narrow(status.path);
    }
    EXPECT_EQ(LinesContaining(Lines(), L"RegistryCache,"), 0);
    b.Reset();
    Check("after the second root in capitals", ReadBytes(CacheFile()), 7);
}

}  // namespace

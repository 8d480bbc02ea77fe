// The ready host log service (AVPluginManager/HostLog.h) as a host uses it:
// the built DLL, loaded from a folder whose name is beyond ASCII, binds its
// log from the factory and writes its lines to a callback, a file or
// standard error; logs outlive their factory and close with the module.
#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AVPluginManager/HostLog.h"
#include "HostLog/LogBase.h"
#include "FromC.h"
#include "HostSide/UniqueHandle.h"
#include "Journal.h"
#include "ModuleHost.h"
#include "TempTree.h"
#include "TestPaths.h"

using namespace testing_support;

namespace {

// Lines a callback received, as "name: line".
struct Collected {
    // Guards both fields below while threads may still be logging.
    std::mutex mutex;
    std::vector<std::wstring> lines;
    // Stays set once any line has ended in a line feed; only Written looks at it, since a line may
    // rightly keep an inner feed, as "two\n\n" does below.
    bool lineFeedSeen = false;
};

// The context is the Collected given to the factory, which must outlive each log made from it. The
// text is copied before the lock is taken, and the lines are kept in the order in which the lock
// was won.
void Collect(void* context, const WCHAR* logName, const WCHAR* line) {
    Collected* collected = static_cast<Collected*>(context);
    std::wstring text = line;
    std::lock_guard<std::mutex> hold(collected->mutex);
    if (!text.empty() && text.back() == L'\n') collected->lineFeedSeen = true;
    collected->lines.push_back(std::wstring(logName) + L": " + text);
}

// A file that can't be opened reads as empty, so a missing log shows up as missing lines in the
// comparison.
std::string ReadBytes(const std::wstring& path) {
    // Sharing for writing is needed because the standard error case reads the file while errorFile
    // still has it open for writing.
    hostside::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return {};
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

// The file's lines, each decoded as strict UTF-8 (a line that is not becomes "<not UTF-8>").
std::vector<std::wstring> Utf8Lines(const std::string& bytes) {
    std::vector<std::wstring> lines;
    size_t from = 0;
    // Each line feed ends a line, so "a\nb\n" gives two lines and no empty third one, while "a\nb"
    // gives "a" and the marker for the missing feed.
    while (from < bytes.size()) {
        size_t end = bytes.find('\n', from);
        if (end == std::string::npos) {
            lines.push_back(L"<no line feed at the end>");
            break;
        }
        std::string line = bytes.substr(from, end - from);
        from = end + 1;
        // MultiByteToWideChar fails on a length of zero, so an empty line would otherwise be taken
        // for bad UTF-8.
        if (line.empty()) {
            lines.emplace_back();
            continue;
        }
        // The first call only measures. The length is passed explicitly, so no terminator is
        // counted, and the flag makes malformed bytes return 0 instead of a replacement character.
        int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()),
                                        nullptr, 0);
        if (units <= 0) {
            lines.push_back(L"<not UTF-8>");
            continue;
        }
        std::wstring wide(static_cast<size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()), &wide[0], units);
        lines.push_back(wide);
    }
    return lines;
}

// A share mode of 0 is refused while another handle has the file open for reading or writing, so
// success means that the writer has closed it. A missing file gives false as well; the probe's own
// handle closes on return.
bool OpensExclusively(const std::wstring& path) {
    hostside::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.Valid();
}

enum class Destination { Callback, File, StandardError };

// GoogleTest puts this text into the test's name, so the names must be unique and hold only
// letters, digits and underscores.
std::string DestinationName(const ::testing::TestParamInfo<Destination>& info) {
    switch (info.param) {
        case Destination::Callback: return "Callback";
        case Destination::File: return "File";
        case Destination::StandardError: return "StandardError";
    }
    return "Unknown";
}

// A manager DLL and one plugin module in a folder named beyond ASCII, so
// every path in the manager's lines needs more than one byte a character.
class ManagersLogThroughHostLog : public ::testing::TestWithParam<Destination> {
protected:
    void SetUp() override {
        std::wstring dir = tree.MakeDir(L"Журнал 日志 \U0001F3B5");
        // MakeDir returns the full path but CopyModule takes one relative to the tree, so the
        // root's length is cut off the front.
        dll = tree.CopyModule(AVPM_MANAGER_DLL, dir.substr(tree.Root().size()) + L"AVPluginManager.dll");
        tree.MakeDir(dir.substr(tree.Root().size()) + L"AVPlugins");
        root = dir + L"AVPlugins\\";
        plugin = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, dir.substr(tree.Root().size()) + L"AVPlugins\\AVPlugin_Audio.dll");
        ASSERT_FALSE(dll.empty());
        ASSERT_FALSE(plugin.empty());
        // Seed 70 gives the plugin the name Plugin70.0 that the expected lines contain. The
        // configuration is set before the manager loads the module.
        TcModuleConfig config = ModuleWith(1, 70);
        TcConfigure(L"AVPlugin_Audio.dll", &config);
        logFile = tree.Path(L"manager.log");
    }
    void TearDown() override {
        // The old handle goes back before the file closes; otherwise the process would be left
        // with a closed handle as its standard error.
        if (savedError != nullptr) SetStdHandle(STD_ERROR_HANDLE, savedError);
        errorFile.Reset();
    }

    // The caller owns the one reference returned. A failed creation is reported here and leaves
    // null, which the test checks before going on.
    ILogFactory* MakeFactory() {
        ILogFactory* logs = nullptr;
        HRESULT hr = E_FAIL;
        switch (GetParam()) {
            case Destination::Callback:
                hr = AVHostLogCreateCallbackFactory(Collect, &collected, &logs);
                break;
            case Destination::File:
                hr = AVHostLogCreateFileFactory(logFile.c_str(), &logs);
                break;
            case Destination::StandardError:
                // Standard error is a file here; the factory looks it up per line.
                errorFile.Reset(CreateFileW(logFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
                // Saved before it is replaced; TearDown takes a non-null value as the sign that
                // there is something to restore.
                savedError = GetStdHandle(STD_ERROR_HANDLE);
                SetStdHandle(STD_ERROR_HANDLE, errorFile.Get());
                hr = AVHostLogCreateStandardErrorFactory(&logs);
                break;
        }
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value.
        EXPECT_EQ(hr, S_OK);
        return logs;
    }

    // Call it only when the manager's module is gone: the collected lines are read here without
    // the lock.
    std::vector<std::wstring> Written() {
        if (GetParam() == Destination::Callback) {
            EXPECT_FALSE(collected.lineFeedSeen) << "a line reached the callback with its line feed";
            return collected.lines;
        }
        return Utf8Lines(ReadBytes(logFile));
    }

    JournalScope journal;
    TempTree tree;
    Collected collected;
    std::wstring dll, root, plugin, logFile;
    // Lies inside the tree and isn't shared for deletion, so TearDown closes it before the tree's
    // destructor runs.
    hostside::UniqueFile errorFile;
    HANDLE savedError = nullptr;
};

// One session runs from creation to unloading, and the same six lines are expected from each
// destination, so the three ways of writing are held to the same text.
TEST_P(ManagersLogThroughHostLog, EveryLineOfASessionArrivesWholeNamedAndInOrder) {
    ILogFactory* logs = MakeFactory();
    ASSERT_NE(logs, nullptr);
    {
        LoadedModule module(dll);
        ASSERT_TRUE(module.ok());
        // The factory itself serves as the host object here; OwnHost below shows the other way, a
        // host that hands the factory out.
        IAVPluginManager* manager = module.CreateManager(logs);
        ASSERT_NE(manager, nullptr);
        // A null path selects the AVPlugins folder beside the DLL, which is the root in the
        // expected lines.
        EXPECT_EQ(manager->InitPlugins(nullptr), S_OK);
        EXPECT_EQ(manager->GetPluginCount(), 1);
        manager->Release();
    }
    logs->Release();

    // The paths hold characters beyond ASCII, so a line cut short or converted through a narrow
    // code page would not compare equal.
    std::vector<std::wstring> expected = {
        L"AVPluginManager: Construction AVPluginManager Component.",
        L"AVPluginManager: InitPlugins,PluginPath = " + root + L".",
        L"AVPluginManager: TryLoadPluginDll,PluginDll = " + plugin + L".",
        L"AVPluginManager: GetAVPluginInfo 0 success,name = Plugin70.0,DllPath = " + plugin + L".",
        L"AVPluginManager: TryLoadPluginDll Successed,DllPath = " + plugin + L".",
        L"AVPluginManager: Destruction AVPluginManager Component.",
    };
    EXPECT_EQ(Written(), expected);
}

INSTANTIATE_TEST_SUITE_P(Destinations, ManagersLogThroughHostLog,
                         ::testing::Values(Destination::Callback, Destination::File, Destination::StandardError),
                         DestinationName);

// A host object of the host's own that answers IID_ILogFactory with the
// factory, as the README shows. Not counted for its life: it lives on the stack.
class OwnHost final : public IUnknown {
public:
    // Borrows the factory without adding a reference, so that the test can tell from the count
    // whether the module kept one.
    explicit OwnHost(ILogFactory* logs) : m_logs(logs) {}
    void Forget() { m_logs = nullptr; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // The question is passed on to the factory, so the reference the caller gets counts on the
        // factory and not on this object. After Forget the interface is no longer offered.
        if (ppv != nullptr && IsEqualGUID(riid, IID_ILogFactory) && m_logs != nullptr) {
            return m_logs->QueryInterface(riid, ppv);
        }
        return hostlog::AnswerQueryInterface(static_cast<IUnknown*>(this), IsEqualGUID(riid, IID_IUnknown), ppv);
    }
    // Fixed non-zero values: nothing is counted and no call can destroy the object.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

private:
    ILogFactory* m_logs;
};

TEST(HostLogLifetime, TheModulesLogOutlivesItsFactoryAndClosesItsFileWhenTheModuleIsUnloaded) {
    JournalScope journal;
    TempTree tree;
    std::wstring dll = tree.CopyModule(AVPM_MANAGER_DLL, L"AVPluginManager.dll");
    std::wstring path = tree.Path(L"host.log");
    ILogFactory* logs = nullptr;
    ASSERT_EQ(AVHostLogCreateFileFactory(path.c_str(), &logs), S_OK);
    OwnHost host(logs);

    LoadedModule module(dll);
    ASSERT_TRUE(module.ok());
    IAVPluginManager* manager = module.CreateManager(&host);
    ASSERT_NE(manager, nullptr);
    // Must come before the release below, which ends the factory; the host would otherwise keep a
    // dangling pointer to it.
    host.Forget();
    // Release returns the references left, so 0 shows that the module holds only its log by now.
    EXPECT_EQ(logs->Release(), 0u) << "the module kept a reference on the factory";

    EXPECT_EQ(manager->InitPlugins(nullptr), S_OK);  // an empty default root still writes its line
    manager->Release();
    // The log belongs to the module and not to the manager, so releasing the manager alone must
    // leave the file open.
    EXPECT_FALSE(OpensExclusively(path)) << "the file closed while the module still holds its log";
    module.Unload();
    EXPECT_TRUE(OpensExclusively(path)) << "the file stayed open after the module was unloaded";

    // No AVPlugins folder was made in this tree, so no line about a module stands between the scan
    // and the destruction.
    std::vector<std::wstring> expected = {
        L"AVPluginManager: Construction AVPluginManager Component.",
        L"AVPluginManager: InitPlugins,PluginPath = " + tree.Path(L"AVPlugins\\") + L".",
        L"AVPluginManager: Destruction AVPluginManager Component.",
    };
    EXPECT_EQ(Utf8Lines(ReadBytes(path)), expected);
}

TEST(HostLogLines, ValuesAreFormattedAndOnlyTheFinalLineFeedIsTakenOff) {
    Collected collected;
    ILogFactory* logs = nullptr;
    ASSERT_EQ(AVHostLogCreateCallbackFactory(Collect, &collected, &logs), S_OK);
    ILog* log = nullptr;
    ASSERT_EQ(logs->CreateLog(L"Fmt", MODULE_LOG_DETAIL, MODULE_LOG_TEXT_UNIT, &log), S_OK);
    ILog* unnamed = nullptr;
    // A null name is accepted and arrives as an empty one, which gives ": x." below.
    ASSERT_EQ(logs->CreateLog(nullptr, 0, 0, &unnamed), S_OK);
    logs->Release();  // the logs keep the callback

    // 4000000000 doesn't fit a signed 32-bit value, so it shows that %u is read as unsigned. The
    // null string must come out as "(null)", and the closing "\r\n" goes as a whole.
    EXPECT_EQ(log->Trace(L"%s|%d|%u|%x|%%|%s.\r\n", L"\u00E4", -5, 4000000000u, 0xBEEFu,
                         static_cast<const WCHAR*>(nullptr)), S_OK);
    log->Trace(L"no line feed");
    // Only one feed is taken off, so "two\n\n" arrives as "two\n".
    log->Trace(L"two\n\n");
    log->Trace(L"%s = %d.\n", L"%d%s", 1);  // a value is never read as a format
    unnamed->Trace(L"x.\n");
    log->Release();
    unnamed->Release();

    std::vector<std::wstring> expected = {
        L"Fmt: \u00E4|-5|4000000000|beef|%|(null).",
        L"Fmt: no line feed",
        L"Fmt: two\n",
        L"Fmt: %d%s = 1.",
        L": x.",
    };
    EXPECT_EQ(collected.lines, expected);
}

TEST(HostLogLines, AFactoryAnswersOnlyItsOwnInterfaces) {
    Collected collected;
    ILogFactory* logs = nullptr;
    ASSERT_EQ(AVHostLogCreateCallbackFactory(Collect, &collected, &logs), S_OK);
    void* got = nullptr;
    EXPECT_EQ(logs->QueryInterface(IID_ILogFactory, &got), S_OK);
    EXPECT_EQ(got, logs);
    // Gives back the reference that the successful query added; without this and the next one the
    // last Release could not return 0.
    logs->Release();
    EXPECT_EQ(logs->QueryInterface(IID_IUnknown, &got), S_OK);
    logs->Release();
    // Set to something non-null first, so that the null found below must have been written by the
    // refused query.
    got = &collected;
    EXPECT_EQ(logs->QueryInterface(IID_IClassFactory, &got), E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(logs->CreateLog(L"x", MODULE_LOG_DETAIL, MODULE_LOG_TEXT_UNIT, nullptr), E_POINTER);
    EXPECT_EQ(logs->Release(), 0u);
}

TEST(HostLogFactories, BadArgumentsAndAnUnopenableFileAreRefusedWithNothingStored) {
    TempTree tree;
    std::wstring missing = tree.Path(L"no such folder\\host.log");
    struct Case {
        const char* what;
        HRESULT expected;
        // A plain function pointer, so the lambdas can't capture; the path is handed to each as a
        // parameter instead.
        HRESULT (*make)(const std::wstring& missing, ILogFactory** out);
    };
    const Case cases[] = {
        {"callback, null callback", E_POINTER,
         [](const std::wstring&, ILogFactory** out) { return AVHostLogCreateCallbackFactory(nullptr, nullptr, out); }},
        {"file, null path", E_POINTER,
         [](const std::wstring&, ILogFactory** out) { return AVHostLogCreateFileFactory(nullptr, out); }},
        {"file, folder missing", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
         [](const std::wstring& path, ILogFactory** out) { return AVHostLogCreateFileFactory(path.c_str(), out); }},
    };
    for (const Case& c : cases) {
        // A non-null pointer that is never followed; it shows that a refused call stores null
        // itself.
        ILogFactory* out = reinterpret_cast<ILogFactory*>(&tree);
        EXPECT_EQ(c.make(missing, &out), c.expected) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    // The other arguments are acceptable here, so the refusal must come from the missing place for
    // the result.
    EXPECT_EQ(AVHostLogCreateCallbackFactory(Collect, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(AVHostLogCreateFileFactory(L"x.log", nullptr), E_POINTER);
    EXPECT_EQ(AVHostLogCreateStandardErrorFactory(nullptr), E_POINTER);
}

// All threads write through one log. A torn or mixed line would fail to match any expected text,
// and one cut inside a character would show as "<not UTF-8>".
TEST(HostLogThreads, LinesFromManyThreadsToOneFileNeverMix) {
    TempTree tree;
    std::wstring path = tree.Path(L"threads.log");
    ILogFactory* logs = nullptr;
    ASSERT_EQ(AVHostLogCreateFileFactory(path.c_str(), &logs), S_OK);
    ILog* log = nullptr;
    ASSERT_EQ(logs->CreateLog(L"T", MODULE_LOG_DETAIL, MODULE_LOG_TEXT_UNIT, &log), S_OK);
    logs->Release();

    const int kThreads = 8;
    const int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The pointer is copied without a reference of its own, so the threads are joined before
        // the log is released.
        threads.emplace_back([log, t] {
            for (int i = 0; i < kLines; ++i) log->Trace(L"thread %d line %d,%s.\n", t, i, L"\u00FF\u5B57 padding padding");
        });
    }
    for (std::thread& thread : threads) thread.join();
    log->Release();

    // Threads interleave in no fixed order, so the lines are compared as a set: 8 * 500 = 4000
    // different texts.
    std::set<std::wstring> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            expected.insert(L"T: thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) +
                            L",\u00FF\u5B57 padding padding.");
        }
    }
    std::vector<std::wstring> lines = Utf8Lines(ReadBytes(path));
    // The set hides duplicates, so the count is checked as well.
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_EQ(std::set<std::wstring>(lines.begin(), lines.end()), expected);
}

// Collect is passed through C code, so this also checks that the callback type and the variadic
// Trace agree between the two languages.
TEST(HostLogFromC, TheHeaderServesAHostWrittenInC) {
    Collected collected;
    ASSERT_EQ(WriteOneLineFromC(Collect, &collected), S_OK);
    EXPECT_EQ(collected.lines, std::vector<std::wstring>{L"HostInC: written from C,count = 7,name = seven."});
}

}  // namespace

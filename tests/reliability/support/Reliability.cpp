#include "Reliability.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace reliability {

namespace {
struct CountCall {
    IAVPluginManager* manager;
};
DWORD WINAPI CallGetPluginCount(LPVOID parameter) {
    auto* call = static_cast<CountCall*>(parameter);
    call->manager->GetPluginCount();
    delete call;
    return 0;
}
}  // namespace

bool AnswersFromAnotherThread(IAVPluginManager* manager, DWORD timeoutMs) {
    // The thread owns its parameter, so one stuck on the lock never reads a dead frame.
    HANDLE thread = CreateThread(nullptr, 0, CallGetPluginCount, new CountCall{manager}, 0, nullptr);
    if (thread == nullptr) return false;
    bool answered = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return answered;
}

void WaitOrEndProgram(const std::vector<HANDLE>& threads, DWORD timeoutMs, const char* what) {
    for (HANDLE thread : threads) {
        if (thread == nullptr) {
            std::fprintf(stderr, "FATAL: a thread for %s could not be started\n", what);
            std::fflush(nullptr);
            ExitProcess(1);
        }
    }
    DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, timeoutMs);
    if (waited != WAIT_OBJECT_0) {
        std::fprintf(stderr, "FATAL: %s did not finish within %lu ms: a deadlock\n", what,
                     static_cast<unsigned long>(timeoutMs));
        std::fflush(nullptr);
        ExitProcess(1);
    }
    for (HANDLE thread : threads) CloseHandle(thread);
}

void RunOrEndProgram(LPTHREAD_START_ROUTINE routine, void* parameter, DWORD timeoutMs, const char* what) {
    WaitOrEndProgram({CreateThread(nullptr, 0, routine, parameter, 0, nullptr)}, timeoutMs, what);
}

std::vector<std::wstring> LinesNaming(const std::vector<std::wstring>& lines, const std::wstring& path) {
    std::vector<std::wstring> naming;
    for (const std::wstring& line : lines) {
        for (const wchar_t* after : {L".\n", L" ", L","}) {
            if (line.find(path + after) != std::wstring::npos) {
                naming.push_back(line);
                break;
            }
        }
    }
    return naming;
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int EventCount(int kind, const std::wstring& moduleFileName) {
    int count = 0;
    for (const TcEvent& event : testing_support::EventsOfKind(kind)) {
        if (_wcsicmp(event.module, moduleFileName.c_str()) == 0) ++count;
    }
    return count;
}

bool IsLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

double EnvironmentNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    double value = std::atof(text);
    return value > 0 ? value : fallback;
}

std::string Utf8(const std::wstring& text) { return hostlog::ToUtf8(text); }

void HostedManager::SetUp() {
    ASSERT_TRUE(module.ok()) << "the built manager module did not load";
    HRESULT hr = E_FAIL;
    manager = module.CreateManager(host.AsHost(), &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(manager, nullptr);
    host.ClearLines();
}

void HostedManager::TearDown() { DestroyManager(); }

void HostedManager::DestroyManager() {
    if (manager != nullptr) {
        manager->Release();
        manager = nullptr;
    }
}

std::wstring HostedManager::AddPlugin(const std::wstring& relative, const TcModuleConfig& config) {
    std::wstring path = tree.CopyModule(AVPM_TEST_PLUGIN_DLL, relative);
    TcConfigure(testing_support::FileName(path).c_str(), &config);
    return path;
}

std::wstring HostedManager::AddPlugin(const std::wstring& relative, int count, unsigned seed, DWORD flags) {
    return AddPlugin(relative, testing_support::ModuleWith(count, seed, flags));
}

void HostedManager::Init(const WCHAR* root) {
    std::wstring before = testing_support::CurrentDirectory();
    EXPECT_EQ(manager->InitPlugins(root), S_OK);
    EXPECT_EQ(Utf8(testing_support::CurrentDirectory()), Utf8(before)) << "the current directory was not restored";
}

std::vector<std::wstring> HostedManager::Names() {
    std::vector<std::wstring> names;
    for (LONG i = 0, count = manager->GetPluginCount(); i < count; ++i) {
        AVPluginDesc desc;
        EXPECT_EQ(manager->GetPluginInfo(i, &desc), S_OK);
        names.push_back(desc.name);
    }
    return names;
}

}  // namespace reliability

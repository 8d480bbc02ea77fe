// avplugin-demo-host: what a host does with the plugin manager, start to end.
// It loads AVPluginManager.dll from beside itself, lets the manager find the
// sample plugins in AVPlugins\, renders 10 ms of a test tone, halves its level
// with the PCM Gain filter and measures both with the PCM Peak Meter. The
// manager's log lines come to this host through the ready log service of
// AVPluginManager/HostLog.h, which hands each one to a callback.
// Only the public headers and that service are used; the DLL is loaded at
// run time.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "AVPluginManager/AVComponentModule.h"
#include "AVPluginManager/HostLog.h"
#include "AVPluginManager/IAVPluginManager.h"

namespace {

// The sample plugins' identifiers, as their authors publish them.
const GUID kToneId = {0x6A1F3C52, 0x8E0B, 0x4D0A, {0x9B, 0x7E, 0x21, 0xC4, 0xF1, 0xD0, 0xA0, 0x01}};
const GUID kGainId = {0x6A1F3C52, 0x8E0B, 0x4D0A, {0x9B, 0x7E, 0x21, 0xC4, 0xF1, 0xD0, 0xA0, 0x02}};
const GUID kMeterId = {0x6A1F3C52, 0x8E0B, 0x4D0A, {0x9B, 0x7E, 0x21, 0xC4, 0xF1, 0xD0, 0xA0, 0x03}};

const DWORD kSampleRate = 48000;
const DWORD kFrames = kSampleRate / 100;  // 10 ms, mono

template <typename T>
AVPluginArg Arg(T* pointer) {
    return reinterpret_cast<AVPluginArg>(pointer);
}

int Fail(const char* what, HRESULT hr) {
    std::printf("demo host: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

// Each line the manager writes, on whichever thread wrote it. printf keeps a
// line whole; a callback must not call back into the manager.
void ShowLogLine(void*, const WCHAR* logName, const WCHAR* line) {
    std::printf("  log %ls: %ls\n", logName, line);
}

// Releases an instance on every way out.
class Instance {
public:
    Instance(IAVPluginManager* manager, const GUID& id, AVPluginArg param) : m_manager(manager) {
        m_result = manager->CreatePlugin(&id, param, &m_plugin);
    }
    ~Instance() {
        if (m_plugin != nullptr) m_manager->ReleasePlugin(m_plugin);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    HRESULT Result() const { return m_result; }
    IAVPlugin* operator->() const { return m_plugin; }

private:
    IAVPluginManager* m_manager;
    IAVPlugin* m_plugin = nullptr;
    HRESULT m_result;
};

int Demonstrate(IAVPluginManager* manager) {
    manager->InitPlugins(nullptr);  // null: the AVPlugins folder beside the DLL
    std::printf("demo host: the manager found %ld plugins\n", static_cast<long>(manager->GetPluginCount()));

    Instance tone(manager, kToneId, kSampleRate);
    Instance gain(manager, kGainId, 500);  // gain in thousandths: 0.5
    Instance meter(manager, kMeterId, 0);
    if (FAILED(tone.Result()) || FAILED(gain.Result()) || FAILED(meter.Result())) {
        return Fail("a sample plugin is missing; run avplugin-inspect to see why", E_FAIL);
    }

    std::vector<short> samples(kFrames);
    LONG written = 0;
    tone->Method1(440);    // frequency, Hz
    tone->Method2(16000);  // peak amplitude
    HRESULT hr = tone->Method7(Arg(samples.data()), samples.size() * sizeof(short), kFrames, Arg(&written));
    if (FAILED(hr)) return Fail("the tone source could not render", hr);

    DWORD before = 0;
    DWORD after = 0;
    DWORD clipped = 0;
    meter->Method7(Arg(samples.data()), samples.size(), Arg(&before), 0);
    hr = gain->Method7(Arg(samples.data()), Arg(samples.data()), samples.size(), Arg(&clipped));
    if (FAILED(hr)) return Fail("the gain filter could not process", hr);
    meter->Method7(Arg(samples.data()), samples.size(), Arg(&after), 0);

    std::printf("demo host: rendered %ld frames of a 440 Hz tone at %lu Hz, peak %lu\n", static_cast<long>(written),
                static_cast<unsigned long>(kSampleRate), static_cast<unsigned long>(before));
    std::printf("demo host: after PCM Gain x0.5 the peak is %lu (%lu samples clipped)\n",
                static_cast<unsigned long>(after), static_cast<unsigned long>(clipped));
    return 0;
}

}  // namespace

int main() {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\') --length;
    const WCHAR kDll[] = L"AVPluginManager.dll";
    if (length + sizeof(kDll) / sizeof(WCHAR) > MAX_PATH) return Fail("program path too long", E_FAIL);
    std::wmemcpy(path + length, kDll, sizeof(kDll) / sizeof(WCHAR));

    HMODULE module = LoadLibraryW(path);
    if (module == nullptr) return Fail("AVPluginManager.dll cannot be loaded", HRESULT_FROM_WIN32(GetLastError()));
    int status = 1;
    auto zkdll = reinterpret_cast<ZKDllFn>(reinterpret_cast<void*>(GetProcAddress(module, ZKDLL_EXPORT)));
    ModuleFunctionTable table = {};
    table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    ILogFactory* logs = nullptr;
    void* created = nullptr;
    HRESULT hr = zkdll != nullptr ? zkdll(&table) : E_FAIL;
    if (SUCCEEDED(hr)) {
        hr = AVHostLogCreateCallbackFactory(ShowLogLine, nullptr, &logs);
    }
    if (SUCCEEDED(hr)) {
        // The host object: the manager binds its log from it at this first
        // creation, and hands it to every plugin it creates. A host with a
        // host object of its own answers IID_ILogFactory with the factory.
        hr = table.pfnCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, logs, &created);
    }
    if (SUCCEEDED(hr)) {
        IAVPluginManager* manager = static_cast<IAVPluginManager*>(created);
        status = Demonstrate(manager);
        manager->Release();  // destroys any instance still alive and unloads the plugins
    } else {
        Fail("the plugin manager could not be created", hr);
    }
    if (logs != nullptr) logs->Release();  // the module keeps its own log until it is unloaded
    FreeLibrary(module);
    return status;
}

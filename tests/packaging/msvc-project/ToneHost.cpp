// A host in C++ built with the Visual C++ ABI against the installed package,
// through the interfaces' C++ declarations and without the C++ standard
// library: loads the project's AVPluginManager.dll from beside itself, gives
// it a log service of its own classes, lets it find the sample Test Tone
// plugin in AVPlugins\ and uses it. Prints what went wrong and exits 1 on any
// failure.
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

// Every public header but HostLog.h (its library is built against GCC's C++ library).
#include "AVPluginManager/AVComponentModule.h"
#include "AVPluginManager/AVPluginSlots.h"
#include "AVPluginManager/IAVPluginManager.h"
#include "AVPluginManager/IAVPluginManager2.h"

static const GUID kToneId = {0x6A1F3C52, 0x8E0B, 0x4D0A, {0x9B, 0x7E, 0x21, 0xC4, 0xF1, 0xD0, 0xA0, 0x01}};

namespace {

// Lives on main's stack, past the DLL's unload; references are not counted.
class Log : public ILog {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT __cdecl Trace(const WCHAR* format, ...) override {
        WCHAR line[512];
        va_list args;
        va_start(args, format);
        vswprintf(line, sizeof(line) / sizeof(line[0]), format, args);
        va_end(args);
        if (wcscmp(line, L"Construction AVPluginManager Component.\n") == 0) constructed = true;
        if (wcsstr(line, L"GetAVPluginInfo 0 success,name = Test Tone,") != nullptr) registered = true;
        printf("log: %ls", line);
        return S_OK;
    }
    bool constructed = false;
    bool registered = false;
};

class LogFactory : public ILogFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_ILogFactory) || IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<ILogFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateLog(const WCHAR* name, LONG, LONG, ILog** ppLog) override {
        if (wcscmp(name, L"AVPluginManager") != 0) return E_FAIL;
        *ppLog = &log;
        return S_OK;
    }
    Log log;
};

int Fail(const char* what, long value) {
    printf("tone-host-cpp: %s (%ld / 0x%08lX)\n", what, value, static_cast<unsigned long>(value));
    return 1;
}

// The plugin is single-instance: a second creation is refused while the
// first lives. One frame at the defaults (1000 Hz at 48000 Hz, mono) starts
// at phase 0.
int Use(IAVPluginManager* manager) {
    AVPluginDesc desc = {};
    if (manager->GetPluginCount() != 1 || FAILED(manager->GetPluginInfo(0, &desc)) ||
        wcscmp(desc.name, L"Test Tone") != 0) {
        return Fail("expected the Test Tone alone, plugins", manager->GetPluginCount());
    }
    IAVPlugin* plugin = nullptr;
    HRESULT hr = manager->CreatePlugin(&kToneId, 0, &plugin);
    if (FAILED(hr) || plugin == nullptr) return Fail("CreatePlugin failed", hr);
    IAVPlugin* second = nullptr;
    HRESULT again = manager->CreatePlugin(&kToneId, 0, &second);
    short samples[4] = {1, 1, 1, 1};
    LONG written = 0;
    LONG rendered = plugin->Method7(reinterpret_cast<AVPluginArg>(samples), sizeof(samples), 4,
                                    reinterpret_cast<AVPluginArg>(&written));
    manager->ReleasePlugin(plugin);
    if (again != E_FAIL) return Fail("a second instance was not refused with E_FAIL", again);
    if (rendered != 0 || written != 4 || samples[0] != 0 || samples[1] <= 0) {
        return Fail("rendering failed, frames", written);
    }
    return 0;
}

}  // namespace

int main() {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\') --length;
    path[length] = L'\0';
    if (length + 20 >= MAX_PATH) return Fail("program path too long", static_cast<long>(length));
    wcscat(path, L"AVPluginManager.dll");

    LogFactory logs;
    HMODULE module = LoadLibraryW(path);
    if (module == nullptr) return Fail("cannot load AVPluginManager.dll", static_cast<long>(GetLastError()));
    auto zkdll = reinterpret_cast<ZKDllFn>(reinterpret_cast<void*>(GetProcAddress(module, ZKDLL_EXPORT)));
    if (zkdll == nullptr) return Fail("no ZKDll export", 0);
    ModuleFunctionTable table = {};
    table.cbSize = MODULE_FUNCTION_TABLE_SIZE;
    HRESULT hr = zkdll(&table);
    if (FAILED(hr)) return Fail("ZKDll failed", hr);
    void* created = nullptr;
    hr = table.pfnCreateInstance(&CLSID_AVPluginManager, &IID_IAVPluginManager, nullptr, &logs, &created);
    if (FAILED(hr)) return Fail("creating the manager failed", hr);
    IAVPluginManager* manager = static_cast<IAVPluginManager*>(created);
    manager->InitPlugins(nullptr);  // AVPlugins\ beside the DLL
    int status = Use(manager);
    manager->Release();
    FreeLibrary(module);
    if (status == 0 && !(logs.log.constructed && logs.log.registered)) {
        status = Fail("the log lacks the construction or the plugin's line", 0);
    }
    if (status == 0) printf("tone-host-cpp: used the Test Tone through the manager, with its log, in C++\n");
    return status;
}

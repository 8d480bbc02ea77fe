// A host process for the process-end test: loads the manager DLL, creates and
// releases a manager with a log that writes every call it gets into a file,
// and then either unloads the DLL and ends, or ends with the DLL still loaded.
//   unload_exit_child.exe <dll> <record file> unload|keep
#include <windows.h>

#include <cwchar>
#include <new>

#include "AVPluginManager/AVComponentModule.h"
#include "HostLog/LogBase.h"
#include "HostSide/ManagerModule.h"

namespace {

const WCHAR* g_record = nullptr;

// Appends one line at once, so a line written while the process ends is kept.
void Record(const char* line) {
    hostside::UniqueFile file(CreateFileW(g_record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return;
    DWORD written = 0;
    WriteFile(file.Get(), line, static_cast<DWORD>(lstrlenA(line)), &written, nullptr);
}

class FileLog final : public hostlog::LogBase {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        return hostlog::AnswerQueryInterface(static_cast<ILog*>(this), false, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        Record("log addref\n");
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        Record("log release\n");
        return 1;
    }
    HRESULT __cdecl Trace(const WCHAR*, ...) override { return S_OK; }
};

class FileLogHost final : public ILogFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return hostlog::AnswerQueryInterface(static_cast<ILogFactory*>(this),
                                             IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ILogFactory),
                                             ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateLog(const WCHAR*, LONG, LONG, ILog** ppLog) override {
        if (ppLog == nullptr) return E_POINTER;
        Record("log created\n");
        *ppLog = &m_log;  // handed out with a reference
        return S_OK;
    }

private:
    FileLog m_log;
};

FileLogHost g_host;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    g_record = argv[2];
    // Never destroyed: with "keep" the DLL is still loaded when the process ends.
    hostside::ManagerModule* module = new (std::nothrow) hostside::ManagerModule(argv[1]);
    if (module == nullptr || module->LoadFailure() == hostside::ManagerModule::Failure::NotLoaded) return 3;
    if (module->LoadFailure() != hostside::ManagerModule::Failure::None) return 4;
    IAVPluginManager* manager = module->CreateManager(&g_host);
    if (manager == nullptr) return 5;
    manager->Release();
    if (std::wcscmp(argv[3], L"unload") == 0) {
        if (module->Functions().pfnCanUnloadNow() != S_OK) return 6;
        module->Unload();
        Record("unloaded\n");
    }
    Record("ending\n");
    return 0;  // ends the process: the DLL, when still loaded, sees its detach now
}

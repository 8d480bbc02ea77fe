// AVPlugin_CppExceptions.dll: a C++ plugin built with avplugin_add_module's
// EXCEPTIONS option, which throws and catches inside itself. Nothing may
// leave the module; within it, exceptions and the whole C++ library work.
//
// One plugin, "C++ Exceptions", any number of instances.
//   Create(host, param)  an instance (the handle is not used by the methods)
//   Method7(h, caught, unused, unused, unused)
//       Throws a std::runtime_error carrying a std::string and catches it;
//       stores 1 when it was caught with its text.
//   Destroy(h)
#include "AVPluginManager/AVPluginSdk.h"

#include <stdexcept>
#include <string>

namespace {

// {3C1B7D20-5A44-4F0E-8C21-6D9E0B7A1F02}
constexpr GUID kExceptionsId = {0x3C1B7D20, 0x5A44, 0x4F0E, {0x8C, 0x21, 0x6D, 0x9E, 0x0B, 0x7A, 0x1F, 0x02}};

int g_instance;

AVPluginHandle AVPLUGIN_CALL Create(IUnknown*, AVPluginArg) { return reinterpret_cast<AVPluginHandle>(&g_instance); }

void Fail(const std::string& what) { throw std::runtime_error(what); }

LONG AVPLUGIN_CALL ThrowAndCatch(AVPluginHandle, AVPluginArg caught, AVPluginArg, AVPluginArg, AVPluginArg) {
    DWORD result = 0;
    try {
        Fail(std::string("thrown ") + "inside");
    } catch (const std::runtime_error& error) {
        result = std::string(error.what()) == "thrown inside" ? 1 : 0;
    }
    if (caught != 0) *reinterpret_cast<DWORD*>(caught) = result;
    return 0;
}

LONG AVPLUGIN_CALL Destroy(AVPluginHandle) { return 0; }

}  // namespace

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG* pCount) {
    *pCount = 1;
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo* pInfo) {
    if (index != 0) return E_INVALIDARG;
    AVPluginDescribe(pInfo, &kExceptionsId, 0, AVPF_MULTI_INSTANCE, L"C++ Exceptions");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = Create;
    pInfo->pfnMethod7 = ThrowAndCatch;
    pInfo->pfnDestroy = Destroy;
    return S_OK;
}

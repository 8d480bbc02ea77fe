// A C++ plugin built with avplugin_add_module, without exceptions, that makes
// its name in a std::wstring: the string's members are compiled into the C++
// library, with exceptions, so the link takes the unwinder that outlives an
// unload. Its polymorphic class (RTTI) and nothrow new take other parts of
// the library that keep nothing; the link check names only the former.
#include "AVPluginManager/AVPluginSdk.h"

#include <new>
#include <string>

namespace {

const GUID kId = {0x5EA4C0DE, 0x5791, 0x4C0D, {0x9E, 0x11, 0x2A, 0x33, 0x44, 0x55, 0x66, 0x7A}};

class Instance {
public:
    virtual ~Instance() = default;
    virtual LONG Close() { return 0; }
};

AVPluginHandle AVPLUGIN_CALL Create(IUnknown*, AVPluginArg) {
    return reinterpret_cast<AVPluginHandle>(new (std::nothrow) Instance());
}

LONG AVPLUGIN_CALL Destroy(AVPluginHandle handle) {
    Instance* instance = reinterpret_cast<Instance*>(handle);
    LONG result = instance != nullptr ? instance->Close() : 0;
    delete instance;
    return result;
}

}  // namespace

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG* pCount) {
    *pCount = 1;
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo* pInfo) {
    if (index != 0) return E_FAIL;
    std::wstring name(L"Std");
    name.append(L" String");
    AVPluginDescribe(pInfo, &kId, 0x53545247u, 0, name.c_str());
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = Create;
    pInfo->pfnDestroy = Destroy;
    return S_OK;
}

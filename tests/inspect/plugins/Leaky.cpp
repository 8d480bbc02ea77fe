// A C++ plugin module linked the ordinary way (static libstdc++ and libgcc,
// posix threads), not through avplugin_add_module: what such a module leaves
// behind each time it is unloaded is what the inspector's unload check finds.
// Its one plugin throws and catches an exception when it is counted, so the
// exception machinery of the runtime is used.
#include "AVPluginManager/AVPluginSdk.h"

#include <stdexcept>
#include <string>

namespace {

const GUID kId = {0x5EA4C0DE, 0x1EA4, 0x4C0D, {0x9E, 0x11, 0x2A, 0x33, 0x44, 0x55, 0x66, 0x77}};

AVPluginHandle AVPLUGIN_CALL Create(IUnknown*, AVPluginArg) { return 1; }
LONG AVPLUGIN_CALL Destroy(AVPluginHandle) { return 0; }

LONG CountPlugins() {
    try {
        throw std::runtime_error(std::string("one plugin"));
    } catch (const std::runtime_error& error) {
        return error.what()[0] == 'o' ? 1 : 0;
    }
}

}  // namespace

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG* pCount) {
    *pCount = CountPlugins();
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo* pInfo) {
    if (index != 0) return E_FAIL;
    AVPluginDescribe(pInfo, &kId, 0x4B41454Cu, 0, L"Leaky");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = Create;
    pInfo->pfnDestroy = Destroy;
    return S_OK;
}

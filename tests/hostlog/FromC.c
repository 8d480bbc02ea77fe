/* A host written in C: the header compiles as C and the factory and its log
   are reached through their function tables. */
#include "AVPluginManager/HostLog.h"

#include "FromC.h"

HRESULT WriteOneLineFromC(AVHostLogLineFn callback, void *context) {
    ILogFactory *factory = NULL;
    ILog *log = NULL;
    HRESULT hr = AVHostLogCreateCallbackFactory(callback, context, &factory);
    if (FAILED(hr)) return hr;
    hr = factory->lpVtbl->CreateLog(factory, L"HostInC", MODULE_LOG_DETAIL, MODULE_LOG_TEXT_UNIT, &log);
    factory->lpVtbl->Release(factory);
    if (FAILED(hr)) return hr;
    log->lpVtbl->Trace(log, L"written from C,count = %d,name = %s.\n", 7, L"seven");
    log->lpVtbl->Release(log);
    return S_OK;
}

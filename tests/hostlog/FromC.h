// The C host of FromC.c.
#pragma once

#include "AVPluginManager/HostLog.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes a callback factory, a log named "HostInC", writes one line and lets both go.
HRESULT WriteOneLineFromC(AVHostLogLineFn callback, void *context);

#ifdef __cplusplus
}
#endif

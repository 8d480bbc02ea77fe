/*
 * Keeps one module handle for the process; null until it is set.
 */
#include "ThisModule.h"

namespace AVPluginManager {

static HMODULE g_thisModule = nullptr;

HMODULE GetThisModule() { return g_thisModule; }

void SetThisModule(HMODULE module) { g_thisModule = module; }

}  // namespace AVPluginManager

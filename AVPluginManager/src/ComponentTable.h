// The components this module offers, in the shape hosts read through
// ModuleGetComponentTable: a constant array walked from its first entry.
#pragma once

#include "AVPluginManager/AVComponentModule.h"

namespace AVPluginManager {

extern const ComponentTemplate ComponentTable[];
extern const LONG ComponentCount;

}  // namespace AVPluginManager

// The host side's names for BaseLib's one handle owner (BaseLib/WHandle.h):
// each kind closes with its own function and keeps the caller's last error.
#pragma once

#include "BaseLib/WHandle.h"

namespace hostside {

template <typename Handle, auto Close, std::intptr_t Invalid = 0>
using UniqueAny = WBASELIB::WUniqueAny<Handle, Close, Invalid>;

using UniqueHandle = WBASELIB::WHandle;
using UniqueFile = WBASELIB::WFileHandle;
using UniqueFind = WBASELIB::WFindHandle;
using UniqueModule = WBASELIB::WModuleHandle;

}  // namespace hostside

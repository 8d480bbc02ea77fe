// Calls a module's export through a thunk that checks the stack: the
// exports are stdcall (AVPLUGIN_CALL), so the callee removes its arguments;
// a cdecl export leaves them there, which a host built for stdcall does not
// expect and which ends in a crash sooner or later. The thunk saves the
// stack pointer, calls, compares and puts it right again, so the module can
// be told about instead of crashing the process.
#pragma once

#include <windows.h>

#include <cstdint>

namespace inspect {

struct CheckedResult {
    uint32_t value = 0;  // what the function returned in its result register
    int32_t leftOnStack = 0;  // bytes the callee left (positive) or took too many (negative); 0 when right
};

// Calls function with count pointer-sized arguments (at most 8) the stdcall way.
// Where the platform has one calling convention, leftOnStack is always 0.
CheckedResult CheckedCall(const void* function, const uintptr_t* arguments, int count);

}  // namespace inspect

#include "CheckedCall.h"

namespace inspect {

#if defined(_M_IX86) || defined(__i386__)

// The stack pointer from before the arguments are pushed is kept in EDI,
// which every callee preserves; EBP addresses this thunk's own arguments.
// Naked: the compiler adds no frame of its own, the body is the whole function.
extern "C" __attribute__((naked, noinline, cdecl)) uint32_t AvpiCheckedCall(const void*, const uintptr_t*, int,
                                                                          int32_t*) {
    asm("  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %ebx\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  movl 12(%ebp), %esi\n"    // arguments
        "  movl 16(%ebp), %ecx\n"    // count
        "  movl %esp, %edi\n"
        "1:\n"
        "  testl %ecx, %ecx\n"
        "  jz 2f\n"
        "  pushl -4(%esi,%ecx,4)\n"  // the last argument first
        "  decl %ecx\n"
        "  jmp 1b\n"
        "2:\n"
        "  call *8(%ebp)\n"
        "  movl %edi, %ecx\n"
        "  subl %esp, %ecx\n"        // what the callee left on the stack
        "  movl %edi, %esp\n"
        "  movl 20(%ebp), %edx\n"
        "  movl %ecx, (%edx)\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebx\n"
        "  popl %ebp\n"
        "  ret\n");
}

CheckedResult CheckedCall(const void* function, const uintptr_t* arguments, int count) {
    CheckedResult result;
    result.value = AvpiCheckedCall(function, arguments, count, &result.leftOnStack);
    return result;
}

#else

// One calling convention: nothing to check.
CheckedResult CheckedCall(const void* function, const uintptr_t* arguments, int count) {
    using Fn = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    uintptr_t a[8] = {};
    for (int i = 0; i < count && i < 8; ++i) a[i] = arguments[i];
    CheckedResult result;
    result.value = static_cast<uint32_t>(
        reinterpret_cast<Fn>(const_cast<void*>(function))(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
    return result;
}

#endif

}  // namespace inspect

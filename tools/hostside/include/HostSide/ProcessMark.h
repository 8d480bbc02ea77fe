// What a process holds, read without help from the modules in it: the lowest
// free TLS index, the value the next kernel handle gets, the private memory
// committed to it and the busy bytes of its heaps. Two marks taken around
// loading and freeing a module tell what the module left behind.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace hostside {

struct ProcessMark {
    DWORD firstFreeTlsIndex = 0;            // TLS_OUT_OF_INDEXES when every slot is taken
    UINT_PTR nextHandleValue = 0;
    std::size_t privateCommittedBytes = 0;  // committed MEM_PRIVATE regions
    std::size_t heapBusyBytes = 0;          // busy blocks of every process heap
};

ProcessMark TakeMark();

// "tls 5, handle 0x1a4, private 1234 KB, heap busy 345 KB"
std::string Describe(const ProcessMark& mark);

}  // namespace hostside

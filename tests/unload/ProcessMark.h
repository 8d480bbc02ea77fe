// What a module can leave behind in a process after it is unloaded, read
// without help from the module: the lowest free TLS index, the value the next
// kernel handle gets, and the private memory committed to the process.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace unload_probe {

struct ProcessMark {
    DWORD firstFreeTlsIndex = 0;
    UINT_PTR nextHandleValue = 0;
    std::size_t privateCommittedBytes = 0;  // committed MEM_PRIVATE regions
    std::size_t heapBusyBytes = 0;          // busy blocks of every process heap
};

ProcessMark TakeMark();

// "tls 5, handle 0x1a4, private 1234 KB, heap busy 345 KB"
std::string Describe(const ProcessMark& mark);

}  // namespace unload_probe

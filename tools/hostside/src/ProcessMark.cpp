/*
 * Measures what the process holds by probing Windows directly, and prints the figures. TakeMark
 * runs the four probes in a fixed order and gathers their results in one ProcessMark, which
 * Describe turns into a line of text. The TLS and handle probes each take a resource, note its
 * number and give it back, so they leave nothing held themselves.
 */
#include "HostSide/ProcessMark.h"

#include <cstdio>
#include <vector>

namespace hostside {

static DWORD FirstFreeTlsIndex() {
    DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    return index;
}

// Handles are taken from the lowest free entry of the process's table, so a
// handle left open by a module moves this value on.
static UINT_PTR NextHandleValue() {
    // The event is closed before its value is returned, so the result is just a number and must
    // not be used as a handle. It is 0 when no event could be made.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event != nullptr) CloseHandle(event);
    return reinterpret_cast<UINT_PTR>(event);
}

static std::size_t PrivateCommittedBytes() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    const char* address = nullptr;
    // The walk starts at address zero and steps from region to region until VirtualQuery fails
    // past the last user address.
    while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // An end that does not move forward, such as one that wrapped round, would loop forever.
        if (next <= address) break;
        address = next;
    }
    return total;
}

static std::size_t HeapBusyBytes() {
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    // A count above 64 means the array was too small, so it is enlarged and filled again.
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    std::size_t total = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        // A zeroed entry tells HeapWalk to start at the heap's first block.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}

ProcessMark TakeMark() {
    ProcessMark mark;
    // Memory first: the other two probes make and free small objects.
    mark.privateCommittedBytes = PrivateCommittedBytes();
    mark.heapBusyBytes = HeapBusyBytes();
    mark.firstFreeTlsIndex = FirstFreeTlsIndex();
    mark.nextHandleValue = NextHandleValue();
    return mark;
}

std::string Describe(const ProcessMark& mark) {
    char text[160];
    std::snprintf(text, sizeof(text), "tls %lu, handle 0x%lx, private %lu KB, heap busy %lu KB",
                  static_cast<unsigned long>(mark.firstFreeTlsIndex), static_cast<unsigned long>(mark.nextHandleValue),
                  static_cast<unsigned long>(mark.privateCommittedBytes / 1024),
                  static_cast<unsigned long>(mark.heapBusyBytes / 1024));
    return text;
}

}  // namespace hostside

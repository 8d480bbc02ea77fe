// Replaces the global allocation operators of the unit test program. Every
// block carries a small header saying whether it came from a nothrow new,
// so the nothrow blocks can be counted apart from the test framework's own.
#include "AllocationHook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace testing_support {

namespace {

// A multiple of 16, so the pointer handed out keeps the alignment malloc gave the block.
constexpr std::size_t kHeader = 16;
constexpr unsigned kPlain = 0x504C4E21u;
constexpr unsigned kNothrow = 0x4E4F5448u;

// Counts every nothrow request, the failed ones included, and never goes down, so it serves as the
// numbering that g_failAt refers to.
std::atomic<long> g_nothrowAllocations{0};
std::atomic<long> g_outstanding{0};
std::atomic<long> g_failAt{0};  // allocation number that fails, 0 for none
std::atomic<bool> g_failed{false};

void* Allocate(std::size_t size, unsigned kind) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) return nullptr;
    *static_cast<unsigned*>(block) = kind;
    return static_cast<char*>(block) + kHeader;
}

// The pointer must come from Allocate, because the tag is read from the 16 bytes in front of it.
// Plain blocks leave g_outstanding alone.
void Free(void* pointer) {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - kHeader;
    if (*static_cast<unsigned*>(block) == kNothrow) --g_outstanding;
    *static_cast<unsigned*>(block) = 0;
    std::free(block);
}

void* AllocatePlain(std::size_t size) {
    void* pointer = Allocate(size, kPlain);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

void* AllocateNothrow(std::size_t size) {
    long number = ++g_nothrowAllocations;
    long failAt = g_failAt.load();
    // The number taken above is unique to this call even with several threads, so exactly one
    // allocation matches and the later ones succeed again.
    if (failAt != 0 && number == failAt) {
        g_failed = true;
        return nullptr;
    }
    void* pointer = Allocate(size, kNothrow);
    if (pointer != nullptr) ++g_outstanding;
    return pointer;
}

}  // namespace

long NothrowAllocations() { return g_nothrowAllocations.load(); }
long OutstandingNothrowBlocks() { return g_outstanding.load(); }

void FailNothrowAllocationAt(long nth) {
    g_failed = false;
    // Turns a relative position into an absolute number: after 10 allocations, nth 1 gives 11,
    // which is the number the next one takes. Zero stays 0 and switches failing off.
    g_failAt = nth == 0 ? 0 : g_nothrowAllocations.load() + nth;
}

// The flag is global and is cleared whenever a failure is set or dropped, so ask while the
// AllocationFailure still lives.
bool AllocationFailure::Happened() const { return g_failed.load(); }

}  // namespace testing_support

using testing_support::AllocateNothrow;
using testing_support::AllocatePlain;
using testing_support::Free;

// Every form of new and delete has to be replaced together: a block from one of these has a
// header, and the library's own delete would get a pointer malloc never returned.
void* operator new(std::size_t size) { return AllocatePlain(size); }
void* operator new[](std::size_t size) { return AllocatePlain(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void operator delete(void* pointer) noexcept { Free(pointer); }
void operator delete[](void* pointer) noexcept { Free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Free(pointer); }

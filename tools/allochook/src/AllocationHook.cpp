// Every block carries a header with its kind and size, so that nothrow
// blocks are told apart from plain ones and their bytes are known at free.
#include "AllocHook/AllocationHook.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace allochook {

namespace {

// Keeps the block after the header aligned as malloc aligns it.
constexpr std::size_t kHeader = 16;
constexpr unsigned kPlain = 0x504C4E21u;
constexpr unsigned kNothrow = 0x4E4F5448u;

struct Header {
    unsigned kind;
    std::size_t size;
};
// With a 64-bit size_t the fields take 4 + 4 padding + 8 = 16 bytes, which fills kHeader exactly,
// so another field needs a larger kHeader that is still a multiple of malloc's alignment.
static_assert(sizeof(Header) <= kHeader, "the header fits in front of the block");

std::atomic<long> g_blocks{0};
std::atomic<long> g_bytes{0};
std::atomic<long> g_liveBlocks{0};
std::atomic<long> g_liveBytes{0};
std::atomic<long> g_failAt{0};  // allocation number that fails, 0 for none
std::atomic<bool> g_failed{false};
std::atomic<unsigned long> g_failSize{0};  // size whose allocations fail, 0 for none

// The caller gets the address 16 bytes into the malloc block, so only Free, which steps back by
// the same amount, may release it.
void* Allocate(std::size_t size, unsigned kind) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) return nullptr;
    Header* header = static_cast<Header*>(block);
    header->kind = kind;
    header->size = size;
    return static_cast<char*>(block) + kHeader;
}

void Free(void* pointer) {
    if (pointer == nullptr) return;
    Header* header = reinterpret_cast<Header*>(static_cast<char*>(pointer) - kHeader);
    if (header->kind == kNothrow) {
        --g_liveBlocks;
        g_liveBytes -= static_cast<long>(header->size);
    }
    header->kind = 0;
    std::free(header);
}

// Throws instead of returning null, as callers of plain new don't check the result.
void* AllocatePlain(std::size_t size) {
    void* pointer = Allocate(size, kPlain);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

void* AllocateNothrow(std::size_t size) {
    long number = ++g_blocks;
    long failAt = g_failAt.load();
    unsigned long failSize = g_failSize.load();
    if ((failAt != 0 && number == failAt) || (failSize != 0 && size == failSize)) {
        g_failed = true;
        return nullptr;
    }
    void* pointer = Allocate(size, kNothrow);
    if (pointer != nullptr) {
        g_bytes += static_cast<long>(size);
        ++g_liveBlocks;
        g_liveBytes += static_cast<long>(size);
    }
    return pointer;
}

}  // namespace

// The four loads are separate, so the figures may not match each other while other threads
// allocate.
NothrowTally CurrentNothrowTally() {
    NothrowTally tally;
    tally.blocks = g_blocks.load();
    tally.bytes = g_bytes.load();
    tally.liveBlocks = g_liveBlocks.load();
    tally.liveBytes = g_liveBytes.load();
    return tally;
}

// Turns the relative nth into an absolute number: after 40 calls, nth 3 gives 43. Passing 0 also
// clears g_failed, so read NothrowFailureHappened first.
void FailNothrowAllocationAt(long nth) {
    g_failed = false;
    g_failAt = nth == 0 ? 0 : g_blocks.load() + nth;
}

void FailNothrowAllocationsOfSize(unsigned long bytes) {
    g_failed = false;
    g_failSize = bytes;
}

bool NothrowFailureHappened() { return g_failed.load(); }

}  // namespace allochook

void* operator new(std::size_t size) { return allochook::AllocatePlain(size); }
void* operator new[](std::size_t size) { return allochook::AllocatePlain(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allochook::AllocateNothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allochook::AllocateNothrow(size); }
void operator delete(void* pointer) noexcept { allochook::Free(pointer); }
void operator delete[](void* pointer) noexcept { allochook::Free(pointer); }
// The size passed in is ignored, since the header already holds it.
void operator delete(void* pointer, std::size_t) noexcept { allochook::Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { allochook::Free(pointer); }
// The language calls this form when a constructor throws inside a new (std::nothrow) expression.
void operator delete(void* pointer, const std::nothrow_t&) noexcept { allochook::Free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { allochook::Free(pointer); }

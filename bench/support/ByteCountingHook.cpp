// Replaces the global allocation operators of the benchmark program. Each
// block carries a header with its kind and requested size, so nothrow blocks
// are counted apart from the program's own and their bytes known at free.
#include "ByteCountingHook.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench {

namespace {

// Keeps the block after the header aligned as malloc aligns it.
constexpr std::size_t kHeader = 16;
// Distinct marks written into each header, so that Free can tell which form of new made a block.
constexpr unsigned kPlain = 0x504C4E21u;
constexpr unsigned kNothrow = 0x4E4F5448u;

struct Header {
    unsigned kind;
    std::size_t size;
};
static_assert(sizeof(Header) <= kHeader, "the header fits in front of the block");

// Atomic because new and delete may run on several threads at once. The first two only grow; Free
// takes the live pair back down.
std::atomic<long> g_blocks{0};
std::atomic<long> g_bytes{0};
std::atomic<long> g_liveBlocks{0};
std::atomic<long> g_liveBytes{0};

// Returns the address just past the header. A nothrow request for 100 bytes takes 116 from malloc
// and adds 100 to the byte tallies; a request for 0 still gets a block of its own.
void* Allocate(std::size_t size, unsigned kind) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) return nullptr;
    Header* header = static_cast<Header*>(block);
    header->kind = kind;
    header->size = size;
    // Reached only once malloc has succeeded, so a failed request leaves the tallies unchanged.
    if (kind == kNothrow) {
        ++g_blocks;
        g_bytes += static_cast<long>(size);
        ++g_liveBlocks;
        g_liveBytes += static_cast<long>(size);
    }
    return static_cast<char*>(block) + kHeader;
}

// Accepts null or a pointer that Allocate returned; for any other, the bytes stepped back over
// would not be a header.
void Free(void* pointer) {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - kHeader;
    Header* header = static_cast<Header*>(block);
    // A delete expression does not say which new made the block, so the mark decides.
    if (header->kind == kNothrow) {
        --g_liveBlocks;
        g_liveBytes -= static_cast<long>(header->size);
    }
    header->kind = 0;
    std::free(block);
}

// Plain new must not return null, so failure becomes an exception here.
void* AllocatePlain(std::size_t size) {
    void* pointer = Allocate(size, kPlain);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

}  // namespace

// The four loads are separate, so figures taken while another thread allocates may not match each
// other.
NothrowTally CurrentNothrowTally() {
    NothrowTally tally;
    tally.blocks = g_blocks.load();
    tally.bytes = g_bytes.load();
    tally.liveBlocks = g_liveBlocks.load();
    tally.liveBytes = g_liveBytes.load();
    return tally;
}

}  // namespace bench

void* operator new(std::size_t size) { return bench::AllocatePlain(size); }
void* operator new[](std::size_t size) { return bench::AllocatePlain(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return bench::Allocate(size, bench::kNothrow); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return bench::Allocate(size, bench::kNothrow);
}
void operator delete(void* pointer) noexcept { bench::Free(pointer); }
void operator delete[](void* pointer) noexcept { bench::Free(pointer); }
// The size passed in is ignored, as the header already holds it.
void operator delete(void* pointer, std::size_t) noexcept { bench::Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { bench::Free(pointer); }
// Called by the compiler when a constructor throws after new (std::nothrow).
void operator delete(void* pointer, const std::nothrow_t&) noexcept { bench::Free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { bench::Free(pointer); }

// Added to every C++ module that avplugin_add_module builds, and to the
// manager DLL.
//
// What a C++ module needs from the C++ runtime beyond headers, made here on
// msvcrt's allocator and plain Windows calls. With these defined in the
// module, the link takes nothing from libstdc++'s allocation, exception and
// static-guard objects; those bring in the exception unwinder and the posix
// thread library, which take a TLS slot, two kernel handles and an emergency
// exception pool on load and give none of them back when the module is freed.
//
// The module is built without exceptions, so what would throw ends the
// process instead, as libstdc++ built without exceptions does: a plain new
// that finds no memory, and the library's own checks (a vector grown past its
// maximum size, for one). Use new (std::nothrow) and check the result.
#include <cstddef>
#include <cstdlib>
#include <new>

#include <malloc.h>
#include <windows.h>

#if defined(__GLIBCXX__)
#include <bits/functexcept.h>
#endif

namespace {

void* Allocate(std::size_t size) noexcept { return std::malloc(size != 0 ? size : 1); }

void* AllocateOrEnd(std::size_t size) noexcept {
    void* block = Allocate(size);
    if (block == nullptr) std::abort();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrEnd(size); }
void* operator new[](std::size_t size) { return AllocateOrEnd(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#if defined(__cpp_sized_deallocation)
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#endif

#if defined(__cpp_aligned_new)
namespace {

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    return _aligned_malloc(size != 0 ? size : 1, static_cast<std::size_t>(alignment));
}

void* AllocateAlignedOrEnd(std::size_t size, std::align_val_t alignment) noexcept {
    void* block = AllocateAligned(size, alignment);
    if (block == nullptr) std::abort();
    return block;
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t a) { return AllocateAlignedOrEnd(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAlignedOrEnd(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, a);
}
void operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { _aligned_free(block); }
#endif

// A call through an unset slot of an abstract class, and the guards of
// function-local statics. libstdc++'s own forms reach std::terminate and the
// posix thread library. A guard's first byte says "done"; its second byte is
// held by the one thread that runs the initialiser, the others wait on it.
extern "C" {

void __cxa_pure_virtual() { std::abort(); }
void __cxa_deleted_virtual() { std::abort(); }

int __cxa_guard_acquire(long long* guard) {
    char* bytes = reinterpret_cast<char*>(guard);
    for (;;) {
        if (__atomic_load_n(&bytes[0], __ATOMIC_ACQUIRE) != 0) return 0;
        char idle = 0;
        if (__atomic_compare_exchange_n(&bytes[1], &idle, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            if (__atomic_load_n(&bytes[0], __ATOMIC_ACQUIRE) == 0) return 1;
            __atomic_store_n(&bytes[1], 0, __ATOMIC_RELEASE);
            return 0;
        }
        Sleep(0);
    }
}

void __cxa_guard_release(long long* guard) {
    char* bytes = reinterpret_cast<char*>(guard);
    __atomic_store_n(&bytes[0], 1, __ATOMIC_RELEASE);
    __atomic_store_n(&bytes[1], 0, __ATOMIC_RELEASE);
}

void __cxa_guard_abort(long long* guard) {
    __atomic_store_n(&reinterpret_cast<char*>(guard)[1], 0, __ATOMIC_RELEASE);
}

}  // extern "C"

#if defined(__GLIBCXX__)
// Where the library's header templates (vector, function, algorithms) report
// a fault. libstdc++'s own forms throw, which brings in the unwinder.
namespace std _GLIBCXX_VISIBILITY(default) {
_GLIBCXX_BEGIN_NAMESPACE_VERSION
void __throw_bad_exception() { std::abort(); }
void __throw_bad_alloc() { std::abort(); }
void __throw_bad_array_new_length() { std::abort(); }
void __throw_bad_cast() { std::abort(); }
void __throw_bad_typeid() { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_domain_error(const char*) { std::abort(); }
void __throw_invalid_argument(const char*) { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_out_of_range(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void __throw_runtime_error(const char*) { std::abort(); }
void __throw_range_error(const char*) { std::abort(); }
void __throw_overflow_error(const char*) { std::abort(); }
void __throw_underflow_error(const char*) { std::abort(); }
// A call of an empty std::function.
void __throw_bad_function_call() { std::abort(); }
_GLIBCXX_END_NAMESPACE_VERSION
}  // namespace std
#endif

#include "ChildPool.h"

#include <windows.h>

#include <exception>
#include <vector>

#include "HostSide/UniqueHandle.h"

namespace inspect {

namespace {

// The work shared by the threads: each takes the next index until none is left.
struct Pool {
    size_t count;
    const std::function<void(size_t)>* work;
    volatile LONG next;
    volatile LONG failed;  // 1 once a piece of work threw; the rest is then left undone
    std::exception_ptr error;

    void Drain() {
        for (;;) {
            if (InterlockedCompareExchange(&failed, 0, 0) != 0) return;
            size_t index = static_cast<size_t>(InterlockedIncrement(&next) - 1);
            if (index >= count) return;
            try {
                (*work)(index);
            } catch (...) {
                if (InterlockedExchange(&failed, 1) == 0) error = std::current_exception();
                return;
            }
        }
    }
};

DWORD WINAPI PoolThread(void* context) {
    static_cast<Pool*>(context)->Drain();
    return 0;
}

}  // namespace

unsigned DefaultChildJobs() {
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    unsigned processors = system.dwNumberOfProcessors;
    return processors < 1 ? 1 : processors > 8 ? 8 : processors;
}

void RunAtOnce(size_t count, unsigned jobs, const std::function<void(size_t)>& work) {
    if (jobs <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) work(i);
        return;
    }
    Pool pool{count, &work, 0, 0, nullptr};
    // This thread is one of the jobs; a thread that cannot be made leaves its share to the others.
    std::vector<hostside::UniqueHandle> threads;
    for (unsigned i = 1; i < jobs && i < count; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, PoolThread, &pool, 0, nullptr);
        if (thread != nullptr) threads.emplace_back(thread);
    }
    pool.Drain();
    for (hostside::UniqueHandle& thread : threads) WaitForSingleObject(thread.Get(), INFINITE);
    if (pool.error) std::rethrow_exception(pool.error);
}

}  // namespace inspect

// AVPlugin_CppFeatures.dll: a C++ plugin that uses what a plugin author may
// use without leaving anything behind at unload: classes with virtual
// functions and an abstract base, plain and nothrow new, an over-aligned type,
// a function-local static with a constructor, a namespace-scope object with a
// destructor, RTTI, and the header-only library (vector, map, unique_ptr,
// shared_ptr, function, algorithms). Built with avplugin_add_module and
// nothing else.
//
// One plugin, "C++ Features", any number of instances.
//   Create(host, param)  a new Feature object (plain new)
//   Method7(h, constructions, aligned, calls, sum)
//       Touches the function-local static, allocates and frees an
//       over-aligned block, calls through the abstract base and fills a
//       vector with 1..100. Stores how often the local static was constructed
//       since the module was loaded, 1 when the block was aligned, the
//       instance's call count and the sum of the vector (5050). Returns 1
//       when a map, a shared_ptr, a function or a dynamic_cast went wrong.
//   Method4(h, guard, constructions, spins)
//       Runs the module's static guard on guard (a 64-bit guard the caller
//       zeroed) as a function-local static's initialisation does: the one
//       call that wins it adds one to *constructions (a LONG), spins that many
//       rounds and marks the guard done.
//   Method8(h, size, plain, array)
//       Asks nothrow new, plain and array form, for size bytes and stores
//       what each gave (null when there was no memory) before freeing it.
//   Method9(h, count, aligned)
//       Makes and deletes count over-aligned objects, sixteen at a time, and
//       stores how many of them were aligned.
//   Destroy(h)           deletes the object through its base
#include "AVPluginManager/AVPluginSdk.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

namespace {

// {3C1B7D20-5A44-4F0E-8C21-6D9E0B7A1F01}
constexpr GUID kFeaturesId = {0x3C1B7D20, 0x5A44, 0x4F0E, {0x8C, 0x21, 0x6D, 0x9E, 0x0B, 0x7A, 0x1F, 0x01}};

volatile LONG g_constructions = 0;

struct Counter {
    Counter() {
        InterlockedIncrement(&g_constructions);
        Sleep(2);  // holds the other threads at the guard for a while
    }
    LONG value = 7;
};

const Counter& SharedCounter() {
    static Counter counter;
    return counter;
}

struct alignas(64) Aligned {
    unsigned char bytes[64];
};

class Feature {
public:
    virtual ~Feature() = default;
    virtual LONG Call() = 0;
};

class CountingFeature final : public Feature {
public:
    LONG Call() override { return InterlockedIncrement(&m_calls); }

private:
    volatile LONG m_calls = 0;
};

// Constructed at load, destroyed at unload.
struct ModuleScope {
    ModuleScope() : marker(new (std::nothrow) int(1)) {}
    ~ModuleScope() { delete marker; }
    int* marker;
} g_scope;

template <typename T>
void Store(AVPluginArg target, T value) {
    if (target != 0) *reinterpret_cast<T*>(target) = value;
}

AVPluginHandle AVPLUGIN_CALL FeatureCreate(IUnknown*, AVPluginArg) {
    Feature* feature = new CountingFeature;
    return reinterpret_cast<AVPluginHandle>(feature);
}

LONG AVPLUGIN_CALL FeatureUse(AVPluginHandle h, AVPluginArg constructions, AVPluginArg aligned, AVPluginArg calls,
                              AVPluginArg sum) {
    if (SharedCounter().value != 7 || g_scope.marker == nullptr) return 1;
    std::unique_ptr<Aligned> block(new (std::nothrow) Aligned);
    if (!block) return 1;
    Store<DWORD>(aligned, reinterpret_cast<std::uintptr_t>(block.get()) % alignof(Aligned) == 0 ? 1 : 0);
    std::vector<int> values;
    for (int i = 1; i <= 100; ++i) values.push_back(i);
    Store<DWORD>(sum, static_cast<DWORD>(std::accumulate(values.begin(), values.end(), 0)));
    std::map<int, int> squares;
    for (int i = 0; i < 10; ++i) squares[i] = i * i;
    std::shared_ptr<int> shared = std::make_shared<int>(3);
    std::shared_ptr<int> copy = shared;
    std::function<int(int)> twice = [](int x) { return 2 * x; };
    Feature* feature = reinterpret_cast<Feature*>(h);
    if (squares.at(9) != 81 || copy.use_count() != 2 || twice(*copy) != 6 ||
        dynamic_cast<CountingFeature*>(feature) == nullptr) {
        return 1;
    }
    Store<DWORD>(calls, static_cast<DWORD>(feature->Call()));
    Store<DWORD>(constructions, static_cast<DWORD>(g_constructions));
    return 0;
}

extern "C" int __cxa_guard_acquire(long long* guard);
extern "C" void __cxa_guard_release(long long* guard);

LONG AVPLUGIN_CALL FeatureGuard(AVPluginHandle, AVPluginArg guard, AVPluginArg constructions, AVPluginArg spins) {
    long long* bytes = reinterpret_cast<long long*>(guard);
    if (__cxa_guard_acquire(bytes) != 0) {
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(constructions));
        for (volatile AVPluginArg i = 0; i < spins; i = i + 1) {
        }
        __cxa_guard_release(bytes);
    }
    return 0;
}

LONG AVPLUGIN_CALL FeatureAskTooMuch(AVPluginHandle, AVPluginArg size, AVPluginArg plain, AVPluginArg array) {
    void* one = ::operator new(size, std::nothrow);
    void* many = ::operator new[](size, std::nothrow);
    Store<AVPluginArg>(plain, reinterpret_cast<AVPluginArg>(one));
    Store<AVPluginArg>(array, reinterpret_cast<AVPluginArg>(many));
    ::operator delete(one);
    ::operator delete[](many);
    return 0;
}

LONG AVPLUGIN_CALL FeatureAlignedChurn(AVPluginHandle, AVPluginArg count, AVPluginArg aligned, AVPluginArg) {
    constexpr AVPluginArg kBatch = 16;
    DWORD seen = 0;
    for (AVPluginArg made = 0; made < count; made += kBatch) {
        Aligned* batch[kBatch] = {};
        for (AVPluginArg i = 0; i < kBatch && made + i < count; ++i) {
            batch[i] = new (std::nothrow) Aligned;
            if (batch[i] != nullptr && reinterpret_cast<std::uintptr_t>(batch[i]) % alignof(Aligned) == 0) ++seen;
        }
        for (Aligned* block : batch) delete block;
    }
    Store<DWORD>(aligned, seen);
    return 0;
}

LONG AVPLUGIN_CALL FeatureDestroy(AVPluginHandle h) {
    delete reinterpret_cast<Feature*>(h);
    return 0;
}

}  // namespace

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG* pCount) {
    *pCount = 1;
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo* pInfo) {
    if (index != 0) return E_INVALIDARG;
    AVPluginDescribe(pInfo, &kFeaturesId, 0, AVPF_MULTI_INSTANCE, L"C++ Features");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = FeatureCreate;
    pInfo->pfnMethod4 = FeatureGuard;
    pInfo->pfnMethod7 = FeatureUse;
    pInfo->pfnMethod8 = FeatureAskTooMuch;
    pInfo->pfnMethod9 = FeatureAlignedChurn;
    pInfo->pfnDestroy = FeatureDestroy;
    return S_OK;
}

// A plugin in C++: each instance keeps the values it was given, in a
// std::vector owned by a class behind a std::unique_ptr, and answers their
// sum; any number of instances (AVPF_MULTI_INSTANCE).
//   Method1(h, value)          keeps value
//   Method8(h, sum, count, 0)  stores the sum and the count of the values kept; 1 when either is null
#include "AVPluginManager/AVPluginSdk.h"

#include <memory>
#include <new>
#include <numeric>
#include <vector>

namespace {

// {3E8D2C41-7A95-4F1B-B6C0-5D2E9A7F1C08}
constexpr GUID kHistoryId = {0x3E8D2C41, 0x7A95, 0x4F1B, {0xB6, 0xC0, 0x5D, 0x2E, 0x9A, 0x7F, 0x1C, 0x08}};

class History {
public:
    void Keep(LONG value) { m_values.push_back(value); }
    LONG Sum() const { return std::accumulate(m_values.begin(), m_values.end(), LONG{0}); }
    LONG Count() const { return static_cast<LONG>(m_values.size()); }

private:
    std::vector<LONG> m_values;
};

History* Of(AVPluginHandle h) { return reinterpret_cast<History*>(h); }

AVPluginHandle AVPLUGIN_CALL HistoryCreate(IUnknown*, AVPluginArg) {
    std::unique_ptr<History> history(new (std::nothrow) History);
    return reinterpret_cast<AVPluginHandle>(history.release());  // 0 when there was no memory
}

LONG AVPLUGIN_CALL HistoryKeep(AVPluginHandle h, AVPluginArg value) {
    Of(h)->Keep(static_cast<LONG>(value));
    return 0;
}

LONG AVPLUGIN_CALL HistoryTotals(AVPluginHandle h, AVPluginArg sum, AVPluginArg count, AVPluginArg) {
    if (sum == 0 || count == 0) return 1;
    *reinterpret_cast<LONG*>(sum) = Of(h)->Sum();
    *reinterpret_cast<LONG*>(count) = Of(h)->Count();
    return 0;
}

LONG AVPLUGIN_CALL HistoryDestroy(AVPluginHandle h) {
    std::unique_ptr<History> history(Of(h));
    return 0;
}

}  // namespace

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG* pCount) {
    *pCount = 1;
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo* pInfo) {
    if (index != 0) return E_INVALIDARG;
    AVPluginDescribe(pInfo, &kHistoryId, 8, AVPF_MULTI_INSTANCE, L"Consumer History");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = HistoryCreate;
    pInfo->pfnMethod1 = HistoryKeep;
    pInfo->pfnMethod8 = HistoryTotals;
    pInfo->pfnDestroy = HistoryDestroy;
    return S_OK;
}

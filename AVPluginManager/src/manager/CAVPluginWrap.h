// One plugin instance as an IAVPlugin.
//
// The wrapper keeps its own copy of the plugin's record and the instance
// handle, so forwarding touches neither the manager nor its lock: one test,
// one indirect call, and the result mapping. Deleting it ends the instance.
#pragma once

#include "AVPluginManager/IAVPlugin.h"
#include "describe/PluginRecords.h"

namespace AVPluginManager {

class CAVPluginWrap final : public IAVPlugin {
public:
    CAVPluginWrap(const PluginEntry& entry, AVPluginHandle handle);
    ~CAVPluginWrap() override;

    CAVPluginWrap(const CAVPluginWrap&) = delete;
    CAVPluginWrap& operator=(const CAVPluginWrap&) = delete;

    // The identifier by which the manager finds this wrapper's record again.
    const GUID& PluginId() const { return m_info.desc.guid; }

    DWORD STDMETHODCALLTYPE GetType() override;
    DWORD STDMETHODCALLTYPE GetFlags() override;
    HRESULT STDMETHODCALLTYPE Method1(AVPluginArg x1) override;
    HRESULT STDMETHODCALLTYPE Method2(AVPluginArg x1) override;
    HRESULT STDMETHODCALLTYPE Method3(AVPluginArg x1, AVPluginArg x2) override;
    HRESULT STDMETHODCALLTYPE Method4(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) override;
    HRESULT STDMETHODCALLTYPE Method5(AVPluginArg x1, AVPluginArg x2) override;
    HRESULT STDMETHODCALLTYPE Method6(AVPluginArg x1) override;
    HRESULT STDMETHODCALLTYPE Method7(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3, AVPluginArg x4) override;
    HRESULT STDMETHODCALLTYPE Method8(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) override;
    HRESULT STDMETHODCALLTYPE Method9(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) override;

private:
    friend class LiveInstances;

    AVPluginInfo m_info;
    AVPluginHandle m_handle;
    // The manager's live-instance list runs through its wrappers.
    CAVPluginWrap* m_older = nullptr;
    CAVPluginWrap* m_newer = nullptr;
};

}  // namespace AVPluginManager

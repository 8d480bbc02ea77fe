/*
 * Turns calls on an IAVPlugin into calls of the module's functions, putting the instance's handle
 * in front of the arguments. The same handle goes to pfnDestroy when the wrapper is deleted, so
 * the wrapper's life is the instance's life. A handle of 0 stands for no instance, and the
 * numbered methods then answer E_HANDLE without calling the module.
 */
#include "manager/CAVPluginWrap.h"

namespace AVPluginManager {

// Takes over the handle: once a wrapper exists, deleting it is what ends the instance, and
// CreateFromEntry calls pfnDestroy itself only when no wrapper could be allocated.
CAVPluginWrap::CAVPluginWrap(const PluginEntry& entry, AVPluginHandle handle) : m_info(entry.info), m_handle(handle) {}

CAVPluginWrap::~CAVPluginWrap() {
    if (m_handle != 0) {
        // Runs code in the module, which must still be loaded; the manager therefore deletes its
        // wrappers before its libraries.
        m_info.pfnDestroy(m_handle);
        m_handle = 0;
    }
}

// Answered from the description, without a call into the module or a look at the handle.
DWORD STDMETHODCALLTYPE CAVPluginWrap::GetType() { return m_info.desc.type; }

DWORD STDMETHODCALLTYPE CAVPluginWrap::GetFlags() { return m_info.desc.flags; }

// Methods 1 to 6 report nothing of the plugin's result; 7 to 9 treat any
// value but 0 as failure.
static HRESULT Checked(LONG pluginResult) { return pluginResult == 0 ? S_OK : E_FAIL; }

HRESULT STDMETHODCALLTYPE CAVPluginWrap::Method1(AVPluginArg x1) {
    if (m_handle == 0) return E_HANDLE;
    m_info.pfnMethod1(m_handle, x1);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginWrap::Method2(AVPluginArg x1) {
    if (m_handle == 0) return E_HANDLE;
    m_info.pfnMethod2(m_handle, x1);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginWrap::Method3(AVPluginArg x1, AVPluginArg x2) {
    if (m_handle == 0) return E_HANDLE;
    m_info.pfnMethod3(m_handle, x1, x2);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginWrap::Method4(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) {
    if (m_handle == 0) return E_HANDLE;
    m_info.pfnMethod4(m_handle, x1, x2, x3);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginWrap::Method5(AVPluginArg x1, AVPluginArg x2) {
    if (m_handle == 0) return E_HANDLE;
    m_info.pfnMethod5(m_handle, x1, x2);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginWrap::Method6(AVPluginArg x1) {
    if (m_handle == 0) return E_HANDLE;
    m_info.pfnMethod6(m_handle, x1);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAVPluginWrap::Method7(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3, AVPluginArg x4) {
    if (m_handle == 0) return E_HANDLE;
    // The plugin's own value is lost: 1 and -1 both become E_FAIL.
    return Checked(m_info.pfnMethod7(m_handle, x1, x2, x3, x4));
}

HRESULT STDMETHODCALLTYPE CAVPluginWrap::Method8(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) {
    if (m_handle == 0) return E_HANDLE;
    return Checked(m_info.pfnMethod8(m_handle, x1, x2, x3));
}

HRESULT STDMETHODCALLTYPE CAVPluginWrap::Method9(AVPluginArg x1, AVPluginArg x2, AVPluginArg x3) {
    if (m_handle == 0) return E_HANDLE;
    return Checked(m_info.pfnMethod9(m_handle, x1, x2, x3));
}

}  // namespace AVPluginManager

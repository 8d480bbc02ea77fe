/*
 * Holds at most one manager reference, taken in Create and given back in Reset. Reset clears the
 * pointer, so a second call, as from Stop after a test's own Reset, does nothing.
 */
#include "BuiltManager.h"

namespace testing_support {

void BuiltManager::Start(IUnknown* host) {
    ASSERT_TRUE(m_module.ok()) << "the built manager module did not load";
    HRESULT hr = E_FAIL;
    Create(host, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(m_object, nullptr);
}

IAVPluginManager* BuiltManager::Create(IUnknown* host, HRESULT* hr) {
    m_object = m_module.CreateManager(host, hr);
    return m_object;
}

void BuiltManager::Reset() {
    if (m_object != nullptr) {
        m_object->Release();
        m_object = nullptr;
    }
}

}  // namespace testing_support

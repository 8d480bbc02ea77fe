#include "LockProbe.h"

#include <utility>

namespace testing_support {

namespace {
DWORD WINAPI RunWork(LPVOID parameter) {
    auto* work = static_cast<std::function<void()>*>(parameter);
    (*work)();
    delete work;
    return 0;
}
}  // namespace

bool FinishesOnAnotherThread(std::function<void()> work, DWORD timeoutMs) {
    auto* owned = new std::function<void()>(std::move(work));
    HANDLE thread = CreateThread(nullptr, 0, RunWork, owned, 0, nullptr);
    if (thread == nullptr) {
        delete owned;
        return false;
    }
    bool finished = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return finished;
}

bool LockIsFree(IAVPluginManager* manager, DWORD timeoutMs) {
    return FinishesOnAnotherThread([manager] { manager->GetPluginCount(); }, timeoutMs);
}

}  // namespace testing_support

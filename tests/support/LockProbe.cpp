/*
 * Runs a piece of work on a second thread and reports whether it ended in time. The work lives on
 * the heap and RunWork deletes it, so after a timeout the stuck thread still has valid data.
 */
#include "LockProbe.h"

#include <utility>

#include "HostSide/UniqueHandle.h"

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
    hostside::UniqueHandle thread(CreateThread(nullptr, 0, RunWork, owned, 0, nullptr));
    if (!thread.Valid()) {
        // No thread started, so RunWork will never free it.
        delete owned;
        return false;
    }
    return WaitForSingleObject(thread.Get(), timeoutMs) == WAIT_OBJECT_0;
}

bool LockIsFree(IAVPluginManager* manager, DWORD timeoutMs) {
    return FinishesOnAnotherThread([manager] { manager->GetPluginCount(); }, timeoutMs);
}

}  // namespace testing_support

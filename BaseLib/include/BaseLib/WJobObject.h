// The owner of one job object whose processes end when its last handle is
// closed, so that a child put in it never outlives the process that made it,
// however that process ends.
#pragma once

#include <windows.h>

#include "BaseLib/WHandle.h"

namespace WBASELIB {

class WJobObject {
public:
    WJobObject() = default;
    // Closing the job ends every process still in it.
    ~WJobObject() = default;

    WJobObject(const WJobObject&) = delete;
    WJobObject& operator=(const WJobObject&) = delete;

    // Makes a new, unnamed, non-inheritable job with kill-on-close; false (and
    // GetLastError) when the platform refuses.
    bool Create();
    // Puts process in the job; its later children join it too.
    bool Assign(HANDLE process);
    // Ends every process in the job with exitCode.
    bool Terminate(UINT exitCode);

    HANDLE Handle() const { return m_job.Get(); }

private:
    WHandle m_job;
};

}  // namespace WBASELIB

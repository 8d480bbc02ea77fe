#include "BaseLib/WJobObject.h"

namespace WBASELIB {

bool WJobObject::Create() {
    WHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.Valid()) {
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // The children may not leave the job, nor show a crash dialog that waits for a person.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        return false;
    }
    m_job.Reset(job.Release());
    return true;
}

bool WJobObject::Assign(HANDLE process) { return m_job.Valid() && AssignProcessToJobObject(m_job.Get(), process); }

bool WJobObject::Terminate(UINT exitCode) { return m_job.Valid() && TerminateJobObject(m_job.Get(), exitCode); }

}  // namespace WBASELIB

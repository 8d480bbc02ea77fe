// --isolate --jobs N: the inspector's children for different modules run N
// at once. Each piece of work runs one module's children, one after another
// (a check that crashed is taken up by a new child of the same module), and
// writes only its own slot of the results; the caller reads the slots in
// module order afterwards, so the report does not depend on which child
// finished first.
#pragma once

#include <cstddef>
#include <functional>

namespace inspect {

// How many children at once without --jobs: as the manager's probe, the
// logical processors, but at most 8.
unsigned DefaultChildJobs();

// Calls work(0) to work(count - 1), at most jobs of them at once, and returns
// when all are done. With one job (or one piece of work) each runs on this
// thread, in order. An exception thrown by a piece of work is thrown again
// here once every thread has ended.
void RunAtOnce(size_t count, unsigned jobs, const std::function<void(size_t)>& work);

}  // namespace inspect

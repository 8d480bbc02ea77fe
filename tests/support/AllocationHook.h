// Control over the nothrow allocations of the code under test. The module
// allocates only with new (std::nothrow); this program replaces those
// operators so a test can make the Nth allocation fail and count what is
// still allocated.
#pragma once

#include <cstddef>

namespace testing_support {

// The nothrow allocations made so far, and the blocks of them not yet freed.
long NothrowAllocations();
long OutstandingNothrowBlocks();
// Makes the nth nothrow allocation from now fail (1: the next one); 0: none.
void FailNothrowAllocationAt(long nth);

// Fails the nth nothrow allocation while it lives.
class AllocationFailure {
public:
    explicit AllocationFailure(long nth) { FailNothrowAllocationAt(nth); }
    ~AllocationFailure() { FailNothrowAllocationAt(0); }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
    // True when the failure was reached.
    bool Happened() const;
};

}  // namespace testing_support

// Control over the nothrow allocations of the code linked into a program.
// The module allocates only with new (std::nothrow); a program that links
// this hook has those operators replaced, so that it can count the blocks
// and bytes the module allocates and make the Nth allocation fail. Plain
// new (the program's own, the test framework's) is neither counted nor failed.
#pragma once

namespace allochook {

struct NothrowTally {
    long blocks = 0;      // nothrow allocations made so far
    long bytes = 0;       // bytes they asked for
    long liveBlocks = 0;  // of them not yet freed
    long liveBytes = 0;
};

inline NothrowTally operator-(const NothrowTally& a, const NothrowTally& b) {
    NothrowTally d;
    d.blocks = a.blocks - b.blocks;
    d.bytes = a.bytes - b.bytes;
    d.liveBlocks = a.liveBlocks - b.liveBlocks;
    d.liveBytes = a.liveBytes - b.liveBytes;
    return d;
}

NothrowTally CurrentNothrowTally();
inline long NothrowAllocations() { return CurrentNothrowTally().blocks; }
inline long OutstandingNothrowBlocks() { return CurrentNothrowTally().liveBlocks; }

// Makes the nth nothrow allocation from now fail (1: the next one); 0: none.
void FailNothrowAllocationAt(long nth);
// True when the failure asked for last has been reached.
bool NothrowFailureHappened();

// Makes every nothrow allocation of exactly bytes fail (0: none), so that
// one kind of block can be refused wherever it is asked for.
void FailNothrowAllocationsOfSize(unsigned long bytes);

// Fails the nothrow allocations of one size while it lives.
class SizedAllocationFailure {
public:
    explicit SizedAllocationFailure(unsigned long bytes) { FailNothrowAllocationsOfSize(bytes); }
    ~SizedAllocationFailure() { FailNothrowAllocationsOfSize(0); }
    SizedAllocationFailure(const SizedAllocationFailure&) = delete;
    SizedAllocationFailure& operator=(const SizedAllocationFailure&) = delete;
    bool Happened() const { return NothrowFailureHappened(); }
};

// Fails the nth nothrow allocation while it lives.
class AllocationFailure {
public:
    explicit AllocationFailure(long nth) { FailNothrowAllocationAt(nth); }
    ~AllocationFailure() { FailNothrowAllocationAt(0); }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
    bool Happened() const { return NothrowFailureHappened(); }
};

}  // namespace allochook

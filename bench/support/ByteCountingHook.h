// Tallies of the nothrow allocations made in this program. The module
// allocates only with new (std::nothrow), so with its code linked in these
// tallies are the module's memory; the program's own allocations are plain
// new and are not counted. The unit tests' hook tells the same two kinds
// apart to fail allocations; this one also keeps each block's size.
#pragma once

namespace bench {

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

}  // namespace bench

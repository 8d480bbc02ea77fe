// The measuring harness: a calibrated batch of operations, run many times,
// with the module's path and its raw reference interleaved run by run so
// that drift in the machine hits both alike. Figures are medians with their
// spread; nothing here judges them.
#pragma once

#include <functional>
#include <vector>

namespace bench {

// Nanoseconds from a steady clock.
double NowNs();

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};
Spread SpreadOf(std::vector<double> samples);

struct PairSettings {
    double batchNs = 20e6;     // a batch lasts at least this long
    int runs = 15;             // batches of each side
    long maxBatch = 1L << 30;  // operations in a batch at most
};

// One side of a pair: performs count operations.
using Batch = std::function<void(long count)>;

struct PairResult {
    Spread module;        // ns per operation
    Spread raw;           // ns per operation
    Spread ratio;         // module over raw, run by run: both sides of a run are
                          // measured back to back, so drift cancels in the ratio
    long batch = 0;       // operations per batch
    int runs = 0;
};

// Calibrates the batch on the module side, then alternates both sides.
PairResult MeasurePair(const Batch& module, const Batch& raw, const PairSettings& settings);

// A body run by several threads at once; it performs count operations and
// each thread receives its own number.
using ThreadBatch = std::function<void(int thread, long count)>;

struct ThroughputSettings {
    double runNs = 250e6;  // each run lasts about this long
    int runs = 5;
    long chunk = 256;      // operations between looks at the clock
};

// Aggregate operations per second over all threads, run by run.
Spread MeasureThroughput(int threads, const ThreadBatch& body, const ThroughputSettings& settings);

}  // namespace bench

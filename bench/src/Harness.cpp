/*
 * Times work with the performance counter and reduces repeated runs to a median, minimum and
 * maximum. For a pair, the module side alone sets the batch size, and both sides then run that
 * same count, so their times divide directly into a ratio. For throughput, new threads are held
 * behind a flag on each run, released together and joined before their counts are summed.
 */
#include "Harness.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace bench {

double NowNs() {
    // Computed once, on the first call; a 10 MHz counter gives 100 ns per tick.
    static const double nsPerTick = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1e9 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * nsPerTick;
}

Spread SpreadOf(std::vector<double> samples) {
    Spread spread;
    // Returns zeros, since front() and back() need at least one element.
    if (samples.empty()) return spread;
    std::sort(samples.begin(), samples.end());
    std::size_t n = samples.size();
    spread.min = samples.front();
    spread.max = samples.back();
    spread.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return spread;
}

static double TimeBatch(const Batch& batch, long count) {
    double start = NowNs();
    batch(count);
    return NowNs() - start;
}

PairResult MeasurePair(const Batch& module, const Batch& raw, const PairSettings& settings) {
    // Grow the batch until it lasts long enough for the clock and the
    // scheduler to be small beside it; the first rounds also warm caches.
    long count = 1;
    for (;;) {
        double elapsed = TimeBatch(module, count);
        if (elapsed >= settings.batchNs || count >= settings.maxBatch) break;
        // Aims 20% past the target so the next round usually suffices: 1 operation taking 1 ms
        // against 20 ms gives factor 24 and a count of 25. A zero reading grows tenfold.
        double factor = elapsed > 0 ? settings.batchNs / elapsed * 1.2 : 10;
        factor = std::min(std::max(factor, 2.0), 100.0);
        count = std::min(settings.maxBatch, static_cast<long>(static_cast<double>(count) * factor) + 1);
    }
    // Calibration ran only the module, so this discarded batch warms up the raw side.
    TimeBatch(raw, count);

    std::vector<double> moduleNs, rawNs, ratios;
    for (int run = 0; run < settings.runs; ++run) {
        double m, r;
        // Swapping the order keeps either side from always running second.
        if (run % 2 == 0) {
            m = TimeBatch(module, count);
            r = TimeBatch(raw, count);
        } else {
            r = TimeBatch(raw, count);
            m = TimeBatch(module, count);
        }
        moduleNs.push_back(m / static_cast<double>(count));
        rawNs.push_back(r / static_cast<double>(count));
        ratios.push_back(r > 0 ? m / r : 0);
    }
    PairResult result;
    result.module = SpreadOf(moduleNs);
    result.raw = SpreadOf(rawNs);
    result.ratio = SpreadOf(ratios);
    result.batch = count;
    result.runs = settings.runs;
    return result;
}

Spread MeasureThroughput(int threads, const ThreadBatch& body, const ThroughputSettings& settings) {
    std::vector<double> rates;
    for (int run = 0; run < settings.runs; ++run) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        std::vector<long long> done(static_cast<std::size_t>(threads), 0);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // t is copied because the loop changes it; the other captures are references, valid
            // because the workers are joined within this run.
            workers.emplace_back([&, t] {
                ++ready;
                while (!go.load(std::memory_order_acquire)) {
                    std::this_thread::yield();
                }
                long long operations = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    body(t, settings.chunk);
                    operations += settings.chunk;
                }
                // Each thread writes only its own slot, and join makes it visible to the sum.
                done[static_cast<std::size_t>(t)] = operations;
            });
        }
        while (ready.load() != threads) {
            std::this_thread::yield();
        }
        double start = NowNs();
        go.store(true, std::memory_order_release);
        Sleep(static_cast<DWORD>(settings.runNs / 1e6));
        stop.store(true);
        for (std::thread& worker : workers) worker.join();
        // Read after the joins, so it covers the chunks finished after stop, which are counted
        // too.
        double elapsed = NowNs() - start;
        long long total = 0;
        for (long long operations : done) total += operations;
        rates.push_back(static_cast<double>(total) / (elapsed / 1e9));
    }
    return SpreadOf(rates);
}

}  // namespace bench

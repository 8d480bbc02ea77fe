// The unload tests' one measurement of a long-running host: a cycle run
// after a few warm-up cycles (Wine's loader keeps some caches on the first
// loads) many times over must leave no TLS slot, kernel handle or memory
// behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "HostSide/ProcessMark.h"

namespace testing_support {

constexpr int kWarmUpCycles = 10;
constexpr std::size_t kPrivateGrowthBound = 256 * 1024;

// AVPM_UNLOAD_CYCLES changes the count, to measure by hand.
inline int UnloadCycles(int byDefault) {
    const char* text = std::getenv("AVPM_UNLOAD_CYCLES");
    int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : byDefault;
}

// Runs cycle() for the warm-up and then for the measured cycles, and checks
// what the process holds before and after.
template <typename Cycle>
void ExpectNothingLeftBehind(int cycles, Cycle cycle) {
    using hostside::Describe;
    using hostside::ProcessMark;
    using hostside::TakeMark;
    for (int i = 0; i < kWarmUpCycles; ++i) ASSERT_TRUE(cycle()) << "warm-up cycle " << i;
    ProcessMark before = TakeMark();
    for (int i = 0; i < cycles; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
    ProcessMark after = TakeMark();
    std::printf("%d cycles: before %s; after %s\n", cycles, Describe(before).c_str(), Describe(after).c_str());
    EXPECT_EQ(after.firstFreeTlsIndex, before.firstFreeTlsIndex) << "TLS slots left behind";
    EXPECT_EQ(after.nextHandleValue, before.nextHandleValue) << "kernel handles left behind";
    EXPECT_LT(after.privateCommittedBytes, before.privateCommittedBytes + kPrivateGrowthBound)
        << "private memory grew by " << (after.privateCommittedBytes - before.privateCommittedBytes) << " bytes";
}

}  // namespace testing_support

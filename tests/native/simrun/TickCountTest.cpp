#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

#include "SimulationRun.hpp"

using corvel::tools::RunOptions;
using corvel::tools::tickCount;

namespace {

struct TickCase {
    double dt;
    double duration;
    long long ticks;
};

void PrintTo(const TickCase& c, std::ostream* out) {
    *out << c.duration << " s in ticks of " << c.dt << " s";
}

class TickCount : public testing::TestWithParam<TickCase> {};

TEST_P(TickCount, IsTheDurationInWholeTicksRoundedUpAndAtLeastOne) {
    const auto& c = GetParam();
    EXPECT_EQ(tickCount(RunOptions{c.dt, c.duration, ""}), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(Durations, TickCount,
                         testing::Values(TickCase{0.05, 1e-12, 1},  // however short, one tick
                                         TickCase{0.05, 5e-324, 1}, TickCase{0.05, 0.05, 1},
                                         TickCase{0.02, 0.14,
                                                  7},  // 7.000000000000001 ticks in binary: still 7
                                         TickCase{0.03, 1.0, 34}, TickCase{0.05, 0.05 + 1e-12, 1},
                                         TickCase{0.05, 0.0500001, 2}));

TEST(TickCount, RefusesDurationsThatAreNotPositive) {
    for (const double duration : {0.0, -1e-12}) {
        EXPECT_THROW(tickCount(RunOptions{0.05, duration, ""}), std::invalid_argument) << duration;
    }
}

}  // namespace

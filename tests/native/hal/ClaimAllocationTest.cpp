#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "CapturingLogger.hpp"
#include "corvel/hal/logging/Logging.hpp"
#include "corvel/sensors/et/ETSensor.hpp"

// Counts every allocation of the process, so that a test can show that a path allocates nothing.
namespace {
std::atomic<long> allocations{0};
}

// The replacements pair malloc with free; optimised GCC builds cannot see that and warn.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using corvel::sensors::et::ETSensor;

// Allocations made by a second claim of port 2. The first round pays the one-time set-up
// (the platform, spdlog's registry); the second is measured.
long allocationsOfASecondClaim() {
    long counted = 0;
    for (int round = 0; round < 2; ++round) {
        ETSensor first(2);
        const long before = allocations.load();
        ETSensor second(2);
        counted = allocations.load() - before;
    }
    return counted;
}

// A double claim whose warning nobody wants must not even build the message.
TEST(RefusedWarning, BuildsNoMessageWhenTheFrontEndIsOff) {
    EXPECT_EQ(allocationsOfASecondClaim(), 0);
}

TEST(RefusedWarning, BuildsNoMessageWhenLevelThreeIsRefusedForTheAnalogSource) {
    corvel::testing::ScopedLogFrontEnd frontEnd;
    frontEnd.setFileLevel("Analog.cpp", 4);
    EXPECT_EQ(allocationsOfASecondClaim(), 0);
}

TEST(RefusedWarning, AnAcceptedWarningIsBuilt) {
    // The counter does see the message when it is wanted.
    corvel::testing::ScopedCapturingLogger capture;
    corvel::testing::ScopedLogFrontEnd frontEnd;
    EXPECT_GT(allocationsOfASecondClaim(), 0);
    EXPECT_EQ(capture.lines().size(), 2U);  // one warning per round
}

}  // namespace

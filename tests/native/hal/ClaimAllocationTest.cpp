#include <gtest/gtest.h>

#include "CapturingLogger.hpp"
#include "CountingAllocator.hpp"
#include "corvel/hal/logging/Logging.hpp"
#include "corvel/sensors/et/ETSensor.hpp"

using corvel::testing::allocations;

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

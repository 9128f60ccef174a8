/*
 * Tests `MockPlatform`'s stored analog values through its process-wide instance. Each of ports
 * 0..5 holds a value in 0..1023, and a read adds Gaussian noise from one seeded stream and
 * truncates the result. Reads of other ports return 0. `StoredValue` sets a port for one test and
 * writes the previous value back in its destructor, so tests sharing the singleton leave it as
 * they found it. Range checks and the default time source are covered too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>

#include "corvel/hal/platform/MockPlatform.hpp"

using corvel::hal::platform::MockPlatform;

namespace {

// Sets a port's stored value for the duration of a test.
class StoredValue {
public:
    // Reads the previous value before writing so the destructor can restore it; copying is deleted
    // so only one object restores a given port.
    StoredValue(int port, int value)
        : port_(port), previous_(MockPlatform::instance().analogValue(port)) {
        MockPlatform::instance().setAnalogValue(port, value);
    }
    ~StoredValue() { MockPlatform::instance().setAnalogValue(port_, previous_); }
    StoredValue(const StoredValue&) = delete;
    StoredValue& operator=(const StoredValue&) = delete;

private:
    int port_;
    int previous_;
};

// Keeps only distinct readings, so many reads show the spread of the noise without its order.
std::set<int> readingsOf(int port, int count) {
    std::set<int> seen;
    for (int i = 0; i < count; ++i) {
        seen.insert(MockPlatform::instance().readAnalog(static_cast<std::uint8_t>(port)));
    }
    return seen;
}

TEST(MockPlatformStoredValues, EveryPortStartsAt512AndReadsCloseToIt) {
    for (int port = 0; port <= 5; ++port) {
        EXPECT_EQ(MockPlatform::instance().analogValue(port), 512);
        // 200 reads of 512 hit both signs of noise: truncation turns a negative offset into 511
        // and a positive one into 512.
        EXPECT_EQ(readingsOf(port, 200), (std::set<int>{511, 512})) << "port " << port;
    }
}

// The noise (standard deviation 0.01, scaled by ten) moves a reading by less than one count,
// and the result stays clamped to 0..1023 at both ends.
struct StoredCase {
    int stored;
    std::set<int> readings;
};

class StoredValueReadings : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredValueReadings, ReadingIsTheStoredValueOrOneBelow) {
    // A fixed seed makes the set of readings the same on every run.
    MockPlatform::instance().seedNoise(1234);
    StoredValue value(3, GetParam().stored);
    EXPECT_EQ(readingsOf(3, 400), GetParam().readings);
}

// At 0 a negative offset still reads 0, so that case's set is {0} alone; at 1023 no reading rises
// above the stored value.
INSTANTIATE_TEST_SUITE_P(Values, StoredValueReadings,
                         testing::Values(StoredCase{0, {0}}, StoredCase{1, {0, 1}},
                                         StoredCase{700, {699, 700}},
                                         StoredCase{1023, {1022, 1023}}));

// Ports above 5 have no stored value; reading them returns 0 instead of throwing as
// `setAnalogValue` and `analogValue` do.
TEST(MockPlatformStoredValues, PortsAboveFiveReadZero) {
    for (int port : {6, 7, 100, 255}) {
        EXPECT_EQ(MockPlatform::instance().readAnalog(static_cast<std::uint8_t>(port)), 0)
            << "port " << port;
    }
}

TEST(MockPlatformStoredValues, EachReadDrawsExactlyOneNoiseSampleFromOneSharedStream) {
    // A stored 512 reads 512 for a positive sample and 511 for a negative one, so the readings
    // spell out the signs of the stream; reads on different ports continue the same stream.
    constexpr std::uint32_t seed = 20261211;
    std::mt19937 engine(seed);
    std::normal_distribution<float> noise(0.0F, 0.01F);

    MockPlatform::instance().seedNoise(seed);
    for (int i = 0; i < 64; ++i) {
        const float stored = 512.0F;
        // Recomputes the platform's result with the same engine and distribution: 512 plus ten
        // times the sample, so a sample of -0.003 gives 511.97, truncated to 511.
        const float expected = stored + ((stored + noise(engine)) - stored) * 10.0F;
        // Cycling over ports 0..5 checks that every port continues the one stream rather than
        // keeping its own.
        const auto port = static_cast<std::uint8_t>(i % 6);
        ASSERT_EQ(MockPlatform::instance().readAnalog(port), static_cast<int>(expected))
            << "read " << i;
    }
}

TEST(MockPlatformStoredValues, SetAndGetRefuseBadPortsAndValuesWithoutChangingAnything) {
    auto& platform = MockPlatform::instance();
    StoredValue keep(2, 300);
    const struct {
        int port;
        int value;
    } refused[] = {{6, 100}, {-1, 100}, {2, 1024}, {2, -1}, {255, 0}};
    for (const auto& c : refused) {
        EXPECT_THROW(platform.setAnalogValue(c.port, c.value), std::out_of_range)
            << c.port << ", " << c.value;
    }
    // Port 2 must still hold 300, showing that no refused write changed it.
    EXPECT_EQ(platform.analogValue(2), 300);
    EXPECT_THROW((void)platform.analogValue(6), std::out_of_range);
    EXPECT_THROW((void)platform.analogValue(-1), std::out_of_range);
}

TEST(MockPlatformStoredValues, EnsureAvailableAnswersTrue) {
    EXPECT_TRUE(MockPlatform::instance().ensureAvailable());
}

TEST(DefaultTimeSource, StartsNearZeroAndNeverGoesBackwards) {
    const double first = corvel::hal::platform::defaultTimeSource();
    const double second = corvel::hal::platform::defaultTimeSource();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 60.0);
    EXPECT_GE(second, first);
}

}  // namespace

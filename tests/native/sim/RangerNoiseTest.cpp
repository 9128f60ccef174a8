// A ranger's noise: normal on the measured distance, its spread growing with the square of the
// distance (the triangulation law), drawn from the run's seed; and the imperfections' spikes,
// on every model, on a stream of their own.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RangerWorlds.hpp"
#include "corvel/hal/sim/ImperfectionState.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

namespace sim = corvel::hal::sim;
using corvel::testing::facingWall;
using corvel::testing::tenthsOfACentimetre;

namespace {

constexpr int kSeeds = 3000;

struct Spread {
    double mean;
    double sd;
};

// The mean and spread (cm) of what a sensor with `model` measures at `d` cm, over kSeeds runs.
Spread measuredSpread(float d, const sim::RangerModel& model) {
    double sum = 0.0;
    double squares = 0.0;
    for (int seed = 0; seed < kSeeds; ++seed) {
        sim::SimWorld world = facingWall(d, 100, model);
        sim::seedImperfections(world, static_cast<std::uint64_t>(seed));
        const double cm = world.readAnalog(0).value() / 10.0 + 0.05;  // the middle of its tenth
        sum += cm;
        squares += cm * cm;
    }
    const double mean = sum / kSeeds;
    return {mean, std::sqrt(squares / kSeeds - mean * mean)};
}

struct NoiseCase {
    float d;
    double sd;  // 2 cm at 40 cm, by the square of the distance
};

void PrintTo(const NoiseCase& c, std::ostream* out) { *out << c.d << " cm"; }

class RangerNoise : public testing::TestWithParam<NoiseCase> {};

// Over 3000 seeds the spread is within 8 % of the law's (its estimate's own error is under 3 %;
// a spread growing in proportion to the distance would be 50 % off at 20 cm, 100 % at 80 cm),
// and the noise is centred on the distance.
TEST_P(RangerNoise, GrowsWithTheSquareOfTheDistance) {
    sim::RangerModel model = tenthsOfACentimetre();
    model.noiseSdCm = 2.0F;
    model.noiseAtCm = 40.0F;
    const auto& c = GetParam();
    const Spread spread = measuredSpread(c.d, model);
    EXPECT_NEAR(spread.sd, c.sd, 0.08 * c.sd + 0.03);
    EXPECT_NEAR(spread.mean, c.d, 4.0 * c.sd / std::sqrt(kSeeds) + 0.03);
}

INSTANTIATE_TEST_SUITE_P(Distances, RangerNoise,
                         testing::Values(NoiseCase{20, 0.5}, NoiseCase{40, 2.0},
                                         NoiseCase{80, 8.0}));

TEST(RangerNoise, NothingInRangeStaysNothingAndNoSeedMeansNoNoise) {
    sim::RangerModel model = tenthsOfACentimetre();
    model.noiseSdCm = 30.0F;
    model.noiseAtCm = 10.0F;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        sim::SimWorld open = facingWall(std::nullopt, 100, model);
        sim::seedImperfections(open, seed);
        ASSERT_EQ(open.readAnalog(0), 1023) << "seed " << seed;
    }
    const sim::SimWorld unseeded = facingWall(50, 100, model);
    EXPECT_EQ(unseeded.readAnalog(0), 500);
}

// Each step a new draw, the k-th of the sensor's stream whenever it is read.
TEST(RangerNoise, EachStepDrawsAfresh) {
    sim::RangerModel model = tenthsOfACentimetre();
    model.noiseSdCm = 1.0F;
    model.noiseAtCm = 50.0F;
    sim::SimWorld world = facingWall(50, 100, model);
    sim::seedImperfections(world, 3);
    std::vector<int> readings;
    for (int step = 0; step < 50; ++step) {
        readings.push_back(world.readAnalog(0).value());
        EXPECT_EQ(world.readAnalog(0), readings.back()) << "within a step, the same";
        world.step(0.01F);
    }
    int changes = 0;
    for (std::size_t i = 1; i < readings.size(); ++i) {
        changes += readings[i] != readings[i - 1] ? 1 : 0;
    }
    EXPECT_GT(changes, 40);
}

struct SpikeCase {
    const char* name;
    std::optional<sim::RangerModel> model;
};

void PrintTo(const SpikeCase& c, std::ostream* out) { *out << c.name; }

class DistanceSpikes : public testing::TestWithParam<SpikeCase> {};

// With spike_probability p, about p of the steps read a raw value uniform over 0 to 1023; the
// other steps read exactly what they read without spikes, noise and dropouts included, because
// the spikes draw from a stream of their own.
TEST_P(DistanceSpikes, ReplaceAShareOfTheReadingsAndChangeNoOtherDraw) {
    sim::SimWorld calm = facingWall(30, 90, GetParam().model);
    calm.imperfections = sim::Imperfections{};
    calm.imperfections->distanceNoise = 0.5F;
    calm.imperfections->distanceDropout = 0.02F;
    sim::SimWorld spiky = calm;
    spiky.imperfections->distanceSpike = 0.1F;
    sim::seedImperfections(calm, 8);
    sim::seedImperfections(spiky, 8);
    int spikes = 0;
    double sum = 0.0;
    int lowest = 1023;
    int highest = 0;
    constexpr int kSteps = 6000;
    for (int step = 0; step < kSteps; ++step) {
        const int expected = calm.readAnalog(0).value();
        const int reading = spiky.readAnalog(0).value();
        const sim::SensorDraw& draw = spiky.imperfectionState->sensors.at(0);
        if (draw.spike) {
            ++spikes;
            EXPECT_EQ(reading, draw.spikeRaw);
            sum += reading;
            lowest = std::min(lowest, reading);
            highest = std::max(highest, reading);
        } else {
            ASSERT_EQ(reading, expected) << "step " << step;
        }
        calm.step(0.01F);
        spiky.step(0.01F);
    }
    EXPECT_NEAR(spikes, 0.1 * kSteps, 4.0 * std::sqrt(0.09 * kSteps));
    EXPECT_NEAR(sum / spikes, 511.5, 4.0 * 295.0 / std::sqrt(spikes));  // uniform: sd 295
    EXPECT_LT(lowest, 20);
    EXPECT_GT(highest, 1003);
}

// Two distance sensors of one robot spike on steps of their own: each sensor's spikes come
// from its port's stream, so the steps on which both spike are about as many as chance gives
// (p^2 of them), not every step on which either does.
TEST(DistanceSpikes, OfTwoSensorsFallOnUnrelatedSteps) {
    sim::SimWorld calm = facingWall(30, 90, std::nullopt);
    calm.sensors[3] = calm.sensors.at(0);
    calm.imperfections = sim::Imperfections{};
    sim::SimWorld spiky = calm;
    spiky.imperfections->distanceSpike = 0.2F;
    sim::seedImperfections(calm, 5);
    sim::seedImperfections(spiky, 5);
    constexpr int kSteps = 1000;
    int first = 0;
    int second = 0;
    int both = 0;
    for (int step = 0; step < kSteps; ++step) {
        const bool a = spiky.readAnalog(0) != calm.readAnalog(0);
        const bool b = spiky.readAnalog(3) != calm.readAnalog(3);
        first += a ? 1 : 0;
        second += b ? 1 : 0;
        both += a && b ? 1 : 0;
        calm.step(0.01F);
        spiky.step(0.01F);
    }
    EXPECT_NEAR(first, 0.2 * kSteps, 4.0 * std::sqrt(0.16 * kSteps));
    EXPECT_NEAR(second, 0.2 * kSteps, 4.0 * std::sqrt(0.16 * kSteps));
    const double chance = static_cast<double>(first) * second / kSteps;  // about 40
    EXPECT_NEAR(both, chance, 4.0 * std::sqrt(chance));
}

INSTANTIATE_TEST_SUITE_P(Models, DistanceSpikes,
                         testing::Values(SpikeCase{"standard", std::nullopt},
                                         SpikeCase{"ir_10_80cm", sim::builtInRanger("ir_10_80cm")},
                                         SpikeCase{"own curve", tenthsOfACentimetre()}));

}  // namespace

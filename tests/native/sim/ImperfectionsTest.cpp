// Seeded imperfections: each one's statistics where the scene puts them, its independence from
// the others, its absence where not declared, and runs that depend on the scene and the seed
// alone.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "corvel/hal/sim/ImperfectionState.hpp"
#include "corvel/hal/sim/Scene.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "sim/IndexedMotion.hpp"

namespace sim = corvel::hal::sim;
using sim::Pose;
using sim::SimWorld;

namespace {

constexpr float kDt = 0.02F;  // a 50 Hz control loop's step

// A robot standing still, facing +x: a distance sensor on its nose 1.5 cm from a wall (port 0:
// 242.5 raw per cm there), a line sensor exactly on the edge of a 2 cm tape (port 1) and one
// well off it (port 2), and a second distance sensor looking at the far border (port 3).
const std::string kStanding = R"({
  "robot": {"width_cm": 16, "length_cm": 20, "wheel_radius_m": 0.03, "track_width_m": 0.15,
            "drive_mode": "differential", "time_constant_s": 0,
            "start_pose": {"x_cm": 100, "y_cm": 50, "theta_rad": 0},
            "sensors": {"0": {"kind": "distance", "mount_x_cm": 10, "range_cm": 80},
                        "1": {"kind": "line", "mount_y_cm": 1},
                        "2": {"kind": "line", "mount_y_cm": -5},
                        "3": {"kind": "distance", "mount_x_cm": -10, "mount_angle_rad": 3.1415927,
                              "range_cm": 150}}},
  "table": {"width_cm": 200, "height_cm": 100,
            "lines": [{"from_cm": [0, 50], "to_cm": [200, 50], "width_cm": 2}],
            "walls": [{"from_cm": [111.5, 0], "to_cm": [111.5, 100]}]}})";

// The same robot in open space: no table, so nothing stops it; wheels that reach their targets
// within one step.
const std::string kOpen = R"({
  "robot": {"width_cm": 16, "length_cm": 20, "wheel_radius_m": 0.03, "track_width_m": 0.15,
            "drive_mode": "differential", "time_constant_s": 0,
            "start_pose": {"x_cm": 100, "y_cm": 50, "theta_rad": 0},
            "sensors": {"0": {"kind": "distance", "range_cm": 80}, "1": {"kind": "line"}}},
  "table": {"width_cm": 0, "height_cm": 0}})";

// Every imperfection at once.
const std::string kEverything = R"({
  "start_pose": {"x_spread_cm": 1.5, "y_spread_cm": 2, "theta_spread_rad": 0.05},
  "motors": {"gain_spread": 0.04, "dead_band_rad_per_s": 0.5},
  "wheels": {"slip": 0.02, "turn_scrub": 0.05},
  "distance_sensors": {"noise_cm": 0.3, "dropout_probability": 0.01},
  "line_sensors": {"edge_band_cm": 0.8, "noise_raw": 15, "flip_probability": 0.002},
  "sleep": {"late_min_s": 0.0002, "late_spread_s": 0.0005}})";

// kEverything without one of its parts.
std::string allBut(const std::string& part) {
    std::string block = kEverything;
    const auto at = block.find("\"" + part + "\"");
    block.erase(at, block.find('}', at) - at + 1);
    // The comma that separated the part from the next one, or from the previous one at the end.
    const auto next = block.find_first_not_of(" \n", at);
    if (block[next] == ',') {
        block.erase(at, next - at + 1);
    } else {
        block.erase(block.rfind(',', at), 1);
    }
    return block;
}

// `scene` with `block` as its imperfections block; an empty block string leaves it out.
std::string withBlock(const std::string& scene, const std::string& block) {
    if (block.empty()) {
        return scene;
    }
    return scene.substr(0, scene.rfind('}')) + ", \"imperfections\": " + block + "}";
}

SimWorld parsed(const std::string& scene, const std::string& block) {
    return sim::parseScene(withBlock(scene, block), "test.json").world;
}

SimWorld seeded(const std::string& scene, const std::string& block, std::uint64_t seed) {
    SimWorld world = parsed(scene, block);
    sim::seedImperfections(world, seed);
    return world;
}

struct Sample {
    double mean = 0.0;
    double sd = 0.0;
};

Sample statistics(const std::vector<double>& values) {
    double sum = 0.0;
    for (const double v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0.0;
    for (const double v : values) squares += (v - mean) * (v - mean);
    return {mean, std::sqrt(squares / static_cast<double>(values.size() - 1))};
}

constexpr int kDraws = 4000;

// measure(world) of `kDraws` worlds of `scene`, one per seed.
std::vector<double> acrossSeeds(const std::string& scene, const std::string& block,
                                const std::function<double(SimWorld&)>& measure) {
    const SimWorld world = parsed(scene, block);
    std::vector<double> values;
    for (std::uint64_t seed = 0; seed < kDraws; ++seed) {
        SimWorld copy = world;
        sim::seedImperfections(copy, seed);
        values.push_back(measure(copy));
    }
    return values;
}

// measure(world) after each of `kDraws` steps of one world of `scene`.
std::vector<double> acrossSteps(const std::string& scene, const std::string& block,
                                const std::function<double(SimWorld&)>& measure) {
    SimWorld world = seeded(scene, block, 7);
    std::vector<double> values;
    for (int i = 0; i < kDraws; ++i) {
        world.step(kDt);
        values.push_back(measure(world));
    }
    return values;
}

double reading(const SimWorld& world, std::uint8_t port) {
    return static_cast<double>(world.readAnalog(port).value_or(9999));
}

// Drives both wheels at `left` and `right` rad/s; returns how far the step moved the robot over
// how far its wheels' speeds say it moved (along, or turning).
double movedShare(SimWorld& world, float left, float right, bool turning) {
    world.motorCommand = {left, right, 0, 0};
    const Pose before = world.pose;
    world.step(kDt);
    const float r = world.wheelRadius;
    if (turning) {
        return static_cast<double>(world.yawRate) /
               static_cast<double>(r / world.trackWidth *
                                   (world.wheelSpeed[1] - world.wheelSpeed[0]));
    }
    const double odometry = r * 0.5 * (world.wheelSpeed[0] + world.wheelSpeed[1]) * 100.0 * kDt;
    return std::hypot(world.pose.x - before.x, world.pose.y - before.y) / odometry;
}

struct StatisticCase {
    const char* name;
    std::function<std::vector<double>()> draw;
    double mean;
    double sd;
};

void PrintTo(const StatisticCase& c, std::ostream* out) { *out << c.name; }

class ImperfectionStatistics : public testing::TestWithParam<StatisticCase> {};

// Tolerances: five standard errors of the mean, and 8 % of the spread (over 4000 draws the
// sample's spread is within about 1.1 % of the true one for a normal, a few % for the skewed
// draws). Halving or doubling a spread, a missing factor or a shifted mean exceed them.
TEST_P(ImperfectionStatistics, MeanAndSpreadAreWhereTheSceneSays) {
    const auto& c = GetParam();
    const Sample sample = statistics(c.draw());
    EXPECT_NEAR(sample.mean, c.mean, 5.0 * c.sd / std::sqrt(kDraws) + 1e-12) << c.name;
    EXPECT_NEAR(sample.sd, c.sd, 0.08 * c.sd + 1e-12) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    EachImperfection, ImperfectionStatistics,
    testing::Values(
        StatisticCase{"StartX",
                      [] {
                          return acrossSeeds(kOpen, R"({"start_pose": {"x_spread_cm": 1.5}})",
                                             [](SimWorld& w) { return w.pose.x - 100.0; });
                      },
                      0.0, 1.5},
        StatisticCase{"StartY",
                      [] {
                          return acrossSeeds(kOpen, R"({"start_pose": {"y_spread_cm": 2}})",
                                             [](SimWorld& w) { return w.pose.y - 50.0; });
                      },
                      0.0, 2.0},
        StatisticCase{"StartHeading",
                      [] {
                          return acrossSeeds(kOpen, R"({"start_pose": {"theta_spread_rad": 0.05}})",
                                             [](SimWorld& w) { return w.pose.theta; });
                      },
                      0.0, 0.05},
        // The wheel reaches gain x target in one step (time constant 0).
        StatisticCase{"MotorGain",
                      [] {
                          return acrossSeeds(kOpen, R"({"motors": {"gain_spread": 0.04}})",
                                             [](SimWorld& w) {
                                                 w.motorCommand = {10, 10, 0, 0};
                                                 w.step(kDt);
                                                 return w.wheelSpeed[1] / 10.0;
                                             });
                      },
                      1.0, 0.04},
        // Straight ahead each wheel loses a uniform 0 to 2 x 0.1: the robot moves 1 - the mean
        // of the two losses, spread 0.1 / sqrt(6).
        StatisticCase{"SlipDrivingStraight",
                      [] {
                          return acrossSteps(kOpen, R"({"wheels": {"slip": 0.1}})",
                                             [](SimWorld& w) {
                                                 w.pose = {100, 50, 0};
                                                 return movedShare(w, 10, 10, false);
                                             });
                      },
                      0.9, 0.1 / std::sqrt(6.0)},
        // On the spot the mean loss is slip + scrub: 0.12.
        StatisticCase{"ScrubTurningOnTheSpot",
                      [] {
                          return acrossSteps(
                              kOpen, R"({"wheels": {"slip": 0.02, "turn_scrub": 0.1}})",
                              [](SimWorld& w) { return movedShare(w, -10, 10, true); });
                      },
                      0.88, 0.12 / std::sqrt(6.0)},
        // 1.5 cm from the wall the curve is 242.5 raw per cm: 363.75, truncated to whole values
        // (half a unit less on average).
        StatisticCase{"DistanceNoise",
                      [] {
                          return acrossSteps(kStanding,
                                             R"({"distance_sensors": {"noise_cm": 0.2}})",
                                             [](SimWorld& w) { return reading(w, 0); });
                      },
                      363.25, 0.2 * 242.5},
        StatisticCase{"DistanceDropout",
                      [] {
                          return acrossSteps(
                              kStanding, R"({"distance_sensors": {"dropout_probability": 0.1}})",
                              [](SimWorld& w) { return reading(w, 0) == 275.0 ? 1.0 : 0.0; });
                      },
                      0.1, std::sqrt(0.1 * 0.9)},
        // On the tape's edge the ramp stands at 511.5, read as 511 on average.
        StatisticCase{"LineNoise",
                      [] {
                          return acrossSteps(
                              kStanding,
                              R"({"line_sensors": {"edge_band_cm": 1, "noise_raw": 20}})",
                              [](SimWorld& w) { return reading(w, 1); });
                      },
                      511.0, 20.0},
        StatisticCase{"LineFlip",
                      [] {
                          return acrossSteps(
                              kStanding, R"({"line_sensors": {"flip_probability": 0.2}})",
                              [](SimWorld& w) { return reading(w, 2) == 0.0 ? 1.0 : 0.0; });
                      },
                      0.2, 0.4},
        // At least the minimum, then exponential: mean min + spread, spread the spread.
        StatisticCase{"SleepLateness",
                      [] {
                          SimWorld world = seeded(
                              kOpen, R"({"sleep": {"late_min_s": 0.0002, "late_spread_s": 0.001}})",
                              3);
                          std::vector<double> values;
                          for (int i = 0; i < kDraws; ++i) {
                              values.push_back(sim::drawSleepLateness(world));
                              EXPECT_GE(values.back(), 0.0002F);
                          }
                          return values;
                      },
                      0.0012, 0.001}),
    [](const testing::TestParamInfo<StatisticCase>& info) { return info.param.name; });

struct DeadBandCase {
    const char* band;  // dead_band_rad_per_s as the scene writes it
    float command;
    float speed;  // of the wheel after one step
};

void PrintTo(const DeadBandCase& c, std::ostream* out) {
    *out << "band " << c.band << ", command " << c.command;
}

class MotorDeadBand : public testing::TestWithParam<DeadBandCase> {};

TEST_P(MotorDeadBand, TargetsWithinTheBandDoNotTurnTheWheel) {
    const auto& c = GetParam();
    SimWorld world =
        seeded(kOpen, std::string(R"({"motors": {"dead_band_rad_per_s": )") + c.band + "}}", 1);
    world.motorCommand = {c.command, 0, 0, 0};
    world.step(kDt);
    EXPECT_EQ(world.wheelSpeed[0], c.speed);
}

// A band wider than 1 rad/s holds back commands above 1 rad/s too.
INSTANTIATE_TEST_SUITE_P(
    Commands, MotorDeadBand,
    testing::Values(DeadBandCase{"0.5", 0.4F, 0.0F}, DeadBandCase{"0.5", -0.4F, 0.0F},
                    DeadBandCase{"0.5", 0.5F, 0.5F}, DeadBandCase{"0.5", -0.6F, -0.6F},
                    DeadBandCase{"0.5", 3.0F, 3.0F}, DeadBandCase{"2.5", 2.4F, 0.0F},
                    DeadBandCase{"2.5", -1.5F, 0.0F}, DeadBandCase{"2.5", 2.5F, 2.5F},
                    DeadBandCase{"2.5", -4.0F, -4.0F}));

struct WheelGainCase {
    const char* name;
    const char* robot;              // the robot's drive keys
    std::array<float, 4> commands;  // by motor slot
    std::array<float, 4> targets;   // by wheel, before its gain
    int wheels;
};

void PrintTo(const WheelGainCase& c, std::ostream* out) { *out << c.name; }

class WheelGain : public testing::TestWithParam<WheelGainCase> {};

// Each wheel turns at its own gain times its command, whichever motor slot drives it.
TEST_P(WheelGain, EachWheelHasItsOwn) {
    const auto& c = GetParam();
    const std::string drive = R"("drive_mode": "differential")";
    std::string scene = kOpen;
    scene.replace(scene.find(drive), drive.size(), c.robot);
    SimWorld world = seeded(scene, R"({"motors": {"gain_spread": 0.2}})", 5);
    const auto gains = world.imperfectionState->wheelGain;
    world.motorCommand = c.commands;
    world.step(kDt);  // time constant 0: each wheel reaches its target in one step
    for (int i = 0; i < c.wheels; ++i) {
        const auto wheel = static_cast<std::size_t>(i);
        for (int j = 0; j < i; ++j) {  // the gains drawn differ, or this would prove nothing
            ASSERT_GT(std::fabs(gains[wheel] - gains[static_cast<std::size_t>(j)]), 0.01F);
        }
        EXPECT_NEAR(world.wheelSpeed[wheel], c.targets[wheel] * gains[wheel],
                    1e-5F * std::fabs(c.targets[wheel]))
            << "wheel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, WheelGain,
    testing::Values(
        WheelGainCase{
            "Differential", R"("drive_mode": "differential")", {10, 10, 0, 0}, {10, 10, 0, 0}, 2},
        WheelGainCase{"DifferentialSlotsSwapped",
                      R"("drive_mode": "differential", "motor_slots": [1, 0])",
                      {10, 20, 0, 0},
                      {20, 10, 0, 0},
                      2},
        WheelGainCase{"Mecanum",
                      R"("drive_mode": "mecanum", "wheelbase_m": 0.15)",
                      {10, 12, 14, 16},
                      {10, 12, 14, 16},
                      4}),
    [](const testing::TestParamInfo<WheelGainCase>& info) { return info.param.name; });

struct EdgeCase {
    float mountY;  // cm left of the tape's centre line; the tape's edge is at 1
    int raw;
};

class LineSensorEdge : public testing::TestWithParam<EdgeCase> {};

// A 1 cm band: 0 half a centimetre inside the edge, 1023 half a centimetre outside, a straight
// ramp between (read as whole values, rounded down).
TEST_P(LineSensorEdge, ReadingRampsAcrossTheBand) {
    const std::string scene = R"({
      "robot": {"width_cm": 0, "length_cm": 0, "wheel_radius_m": 0.03, "track_width_m": 0.15,
                "drive_mode": "differential", "time_constant_s": 0,
                "start_pose": {"x_cm": 100, "y_cm": 50, "theta_rad": 0},
                "sensors": {"1": {"kind": "line", "mount_y_cm": )" +
                              std::to_string(GetParam().mountY) + R"(}}},
      "table": {"width_cm": 200, "height_cm": 100,
                "lines": [{"from_cm": [0, 50], "to_cm": [200, 50], "width_cm": 2}]}})";
    const SimWorld world = seeded(scene, R"({"line_sensors": {"edge_band_cm": 1}})", 1);
    EXPECT_EQ(world.readAnalog(1), GetParam().raw);
}

INSTANTIATE_TEST_SUITE_P(AcrossTheEdge, LineSensorEdge,
                         testing::Values(EdgeCase{0.0F, 0}, EdgeCase{0.5F, 0}, EdgeCase{0.75F, 255},
                                         EdgeCase{1.0F, 511}, EdgeCase{1.25F, 767},
                                         EdgeCase{1.5F, 1023}, EdgeCase{-1.25F, 767},
                                         EdgeCase{4.0F, 1023}));

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Steps `world` under a program that drives into the wall and turns away, reading every sensor
// before each step and after the last: the history and every reading, as a list of bits.
std::vector<std::uint32_t> runRecord(SimWorld world, std::uint64_t* contacts = nullptr) {
    std::vector<std::uint32_t> record;
    const auto bits = [&](float value) {
        std::uint32_t word = 0;
        std::memcpy(&word, &value, sizeof word);
        record.push_back(word);
    };
    for (int i = 0; i <= 300; ++i) {
        for (std::uint8_t port = 0; port < 4; ++port) {
            record.push_back(world.readAnalog(port).value_or(9999));
        }
        if (i == 300) {
            break;
        }
        const float t = static_cast<float>(i) * kDt;
        world.motorCommand = t < 2.0F ? std::array<float, 4>{8, 8, 0, 0}
                                      : std::array<float, 4>{-6, 3 + 0.01F * i, 0, 0};
        world.step(kDt);
        bits(world.pose.x);
        bits(world.pose.y);
        bits(world.pose.theta);
        bits(world.wheelSpeed[0]);
        bits(world.wheelSpeed[1]);
        bits(world.wheelAngle[0]);
        bits(world.yawRate);
        record.push_back(static_cast<std::uint32_t>(world.wallContacts));
    }
    if (contacts != nullptr) {
        *contacts = world.wallContacts;
    }
    return record;
}

// The standing scene, but with a robot that reaches its targets over 0.1 s, starting 8 cm
// before the wall, so that the program meets it.
std::string drivingScene() {
    std::string scene = kStanding;
    const auto tc = scene.find(R"("time_constant_s": 0)");
    scene.replace(tc, 20, R"("time_constant_s": 0.1, "coulomb_friction_rad_per_s2": 2)");
    const auto x = scene.find(R"("x_cm": 100)");
    scene.replace(x, 11, R"("x_cm": 92)");
    return scene;
}

TEST(Imperfections, NoneDeclaredOrAllZeroRunsAsThePerfectWorldToTheBit) {
    const std::string scene = drivingScene();
    std::uint64_t contacts = 0;
    const auto perfect = runRecord(seeded(scene, "", 5), &contacts);
    ASSERT_GT(contacts, 0U) << "the program meets the wall";
    const std::vector<std::string> zeroBlocks{
        "{}",
        R"({"start_pose": {}, "motors": {}, "wheels": {}, "distance_sensors": {},
            "line_sensors": {}, "sleep": {}})",
        R"({"start_pose": {"x_spread_cm": 0, "y_spread_cm": 0, "theta_spread_rad": 0},
            "motors": {"gain_spread": 0, "dead_band_rad_per_s": 0},
            "wheels": {"slip": 0, "turn_scrub": 0, "diameter_ratio": 1, "track_width_ratio": 1},
            "distance_sensors": {"noise_cm": 0, "dropout_probability": 0},
            "line_sensors": {"edge_band_cm": 0, "noise_raw": 0, "flip_probability": 0},
            "sleep": {"late_min_s": 0, "late_spread_s": 0}})",
    };
    for (const auto& block : zeroBlocks) {
        SimWorld world = seeded(scene, block, 5);
        ASSERT_TRUE(world.imperfectionState.has_value()) << "the imperfect path runs";
        EXPECT_EQ(runRecord(world), perfect) << block;
        EXPECT_EQ(sim::drawSleepLateness(world), 0.0);
    }
}

// The perfect twin of a world: the same world without its draws.
SimWorld perfectTwin(SimWorld world) {
    world.imperfectionState.reset();
    return world;
}

// Each part of the imperfections, left out of a block that declares all the others: what it
// would change stays as a perfect world has it. (Wheels: see the odometry test.)
TEST(Imperfections, EachIsAbsentWhereNotDeclared) {
    {
        const SimWorld world = seeded(kOpen, allBut("start_pose"), 3);
        EXPECT_TRUE(sameBits(world.pose.x, 100) && sameBits(world.pose.y, 50) &&
                    sameBits(world.pose.theta, 0));
    }
    {
        SimWorld world = seeded(kOpen, allBut("motors"), 3);
        world.motorCommand = {0.3F, 10, 0, 0};
        world.step(kDt);
        EXPECT_EQ(world.wheelSpeed[0], 0.3F);
        EXPECT_EQ(world.wheelSpeed[1], 10.0F);
    }
    for (const auto& [part, ports] : std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{
             {"distance_sensors", {0, 3}}, {"line_sensors", {1, 2}}}) {
        SimWorld world = seeded(kStanding, allBut(part), 3);
        for (int i = 0; i < 200; ++i) {
            world.step(kDt);
            for (const auto port : ports) {
                ASSERT_EQ(world.readAnalog(port), perfectTwin(world).readAnalog(port))
                    << part << " port " << int(port);
            }
        }
    }
    SimWorld world = seeded(kOpen, allBut("sleep"), 3);
    EXPECT_EQ(sim::drawSleepLateness(world), 0.0);
}

// What each source draws over a run, for one seed.
struct Draws {
    Pose start;
    std::array<float, 4> gains{};
    std::vector<float> noise0, noise1, noise3;
    std::vector<bool> events0;
    std::vector<double> sleeps;
};

Draws drawsOf(const std::string& scene, const std::string& block, std::uint64_t seed) {
    SimWorld world = seeded(scene, block, seed);
    Draws draws;
    draws.start = world.pose;
    draws.gains = world.imperfectionState->wheelGain;
    const auto& sensors = world.imperfectionState->sensors;
    for (int i = 0; i < 200; ++i) {
        world.motorCommand = {5, 7, 0, 0};
        world.step(kDt);
        for (const std::uint8_t port : {0, 1, 3}) {
            (void)world.readAnalog(port);  // brings the port's draws up to this step
        }
        for (const auto& draw : sensors) {
            if (draw.port == 0) {
                draws.noise0.push_back(draw.noise);
                draws.events0.push_back(draw.event);
            } else if (draw.port == 1) {
                draws.noise1.push_back(draw.noise);
            } else if (draw.port == 3) {
                draws.noise3.push_back(draw.noise);
            }
        }
        draws.sleeps.push_back(sim::drawSleepLateness(world));
    }
    return draws;
}

// Adding imperfections, or a sensor, changes no other source's draws.
TEST(Imperfections, EachSourceDrawsTheSameWhateverElseIsDeclared) {
    const Draws all = drawsOf(kStanding, kEverything, 11);
    const Draws start = drawsOf(kStanding, R"({"start_pose": {"x_spread_cm": 1.5,
        "y_spread_cm": 2, "theta_spread_rad": 0.05}})",
                                11);
    EXPECT_TRUE(sameBits(all.start.x, start.start.x) &&
                sameBits(all.start.theta, start.start.theta));
    EXPECT_EQ(all.gains, drawsOf(kStanding, R"({"motors": {"gain_spread": 0.04}})", 11).gains);
    const Draws noise = drawsOf(kStanding, R"({"distance_sensors": {"noise_cm": 0.3}})", 11);
    EXPECT_EQ(all.noise0, noise.noise0);
    EXPECT_EQ(all.noise3, noise.noise3);
    EXPECT_EQ(
        all.events0,
        drawsOf(kStanding, R"({"distance_sensors": {"dropout_probability": 0.01}})", 11).events0);
    EXPECT_EQ(all.noise1, drawsOf(kStanding, R"({"line_sensors": {"noise_raw": 15}})", 11).noise1);
    EXPECT_EQ(
        all.sleeps,
        drawsOf(kStanding, R"({"sleep": {"late_min_s": 0.0002, "late_spread_s": 0.0005}})", 11)
            .sleeps);
    // A sensor more on another port: the others' draws stay.
    std::string more = kStanding;
    more.replace(more.find(R"("0": {)"), 6, R"("5": {"kind": "line"}, "0": {)");
    EXPECT_EQ(drawsOf(more, kEverything, 11).noise0, all.noise0);
}

double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    double ab = 0, aa = 0, bb = 0, ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// Sensors of one world, of one kind or of two, draw unrelated noise (about 0 +- 0.07 over 200).
TEST(Imperfections, SensorsDrawUnrelatedNoise) {
    const Draws draws = drawsOf(kStanding, kEverything, 4);
    EXPECT_LT(std::fabs(correlation(draws.noise0, draws.noise3)), 0.25);
    EXPECT_LT(std::fabs(correlation(draws.noise0, draws.noise1)), 0.25);
}

// What is drawn once per run (where the robot is put down, each wheel's gain) is unrelated
// across seeds: each from a stream of its own (about 0 +- 0.06 over 300 seeds).
TEST(Imperfections, StartPoseAndWheelGainsAreUnrelated) {
    std::vector<float> x, y, theta, left, right;
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        const SimWorld world = seeded(kStanding, kEverything, seed);
        x.push_back(world.pose.x);
        y.push_back(world.pose.y);
        theta.push_back(world.pose.theta);
        left.push_back(world.imperfectionState->wheelGain[0]);
        right.push_back(world.imperfectionState->wheelGain[1]);
    }
    for (const auto* start : {&x, &y, &theta}) {
        EXPECT_LT(std::fabs(correlation(*start, left)), 0.25);
        EXPECT_LT(std::fabs(correlation(*start, right)), 0.25);
    }
    EXPECT_LT(std::fabs(correlation(left, right)), 0.25);
}

// How late a program's sleeps wake and how much the wheels slip come from streams of their own:
// across seeds, the first lateness and the first step's slip are unrelated (about 0 +- 0.06
// over 300 seeds; drawn from one stream they would be as good as one value).
TEST(Imperfections, SleepLatenessAndWheelSlipAreUnrelated) {
    std::vector<float> late, moved;
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        SimWorld world =
            seeded(kOpen, R"({"wheels": {"slip": 0.1}, "sleep": {"late_spread_s": 0.001}})", seed);
        late.push_back(static_cast<float>(sim::drawSleepLateness(world)));
        moved.push_back(static_cast<float>(movedShare(world, 10, 10, false)));
    }
    EXPECT_LT(std::fabs(correlation(late, moved)), 0.25);
}

TEST(Imperfections, ARunDependsOnTheSceneAndTheSeedAlone) {
    const std::string scene = drivingScene();
    const auto first = runRecord(seeded(scene, kEverything, 21));
    EXPECT_EQ(runRecord(seeded(scene, kEverything, 21)), first);
    EXPECT_NE(runRecord(seeded(scene, kEverything, 22)), first);
    EXPECT_NE(runRecord(seeded(scene, "", 21)), first);
    // A copy of a seeded world goes on as the original does.
    SimWorld world = seeded(scene, kEverything, 21);
    world.step(kDt);
    EXPECT_EQ(runRecord(world), runRecord(SimWorld(world)));
}

// Read on every step, or on every seventh step five times over: the same readings, one value
// within a step.
TEST(Imperfections, ReadingsDoNotDependOnHowOftenTheyAreRead) {
    SimWorld everyStep = seeded(kStanding, kEverything, 9);
    SimWorld nowAndThen = everyStep;
    for (int i = 0; i < 300; ++i) {
        everyStep.step(kDt);
        nowAndThen.step(kDt);
        for (std::uint8_t port = 0; port < 4; ++port) {
            const auto value = everyStep.readAnalog(port);
            for (int read = 0; i % 7 == 0 && read < 5; ++read) {
                ASSERT_EQ(nowAndThen.readAnalog(port), value)
                    << "step " << i << " port " << int(port);
            }
        }
    }
}

// The world's step against the straightforward reference, with every imperfection on.
TEST(Imperfections, FastPathsMatchTheReference) {
    SimWorld fast = seeded(drivingScene(), kEverything, 13);
    SimWorld reference = fast;
    for (int i = 0; i < 300; ++i) {
        const auto command =
            i < 100 ? std::array<float, 4>{8, 8, 0, 0} : std::array<float, 4>{-6, 3, 0, 0};
        fast.motorCommand = reference.motorCommand = command;
        fast.step(kDt);
        sim::referenceStep(reference, kDt);
        ASSERT_TRUE(sameBits(fast.pose.x, reference.pose.x) &&
                    sameBits(fast.pose.y, reference.pose.y) &&
                    sameBits(fast.pose.theta, reference.pose.theta))
            << "step " << i;
        for (std::uint8_t port = 0; port < 4; ++port) {
            ASSERT_EQ(fast.readAnalog(port), sim::referenceReadAnalog(reference, port));
        }
    }
    EXPECT_GT(fast.wallContacts, 0U);
}

// The largest values a scene may give: the world stays finite and its readings 0 to 1023.
TEST(Imperfections, AbsurdValuesKeepTheWorldFinite) {
    // The largest spreads a scene may give.
    const std::string huge = "1e6";
    const std::string block = R"({
      "start_pose": {"x_spread_cm": )" +
                              huge + R"(, "y_spread_cm": )" + huge + R"(, "theta_spread_rad": )" +
                              huge + R"(},
      "motors": {"gain_spread": )" +
                              huge + R"(, "dead_band_rad_per_s": 1e-30},
      "wheels": {"slip": 1, "turn_scrub": 1},
      "distance_sensors": {"noise_cm": )" +
                              huge + R"(, "dropout_probability": 0.5},
      "line_sensors": {"edge_band_cm": )" +
                              huge + R"(, "noise_raw": )" + huge +
                              R"(, "flip_probability": 1},
      "sleep": {"late_min_s": )" +
                              huge + R"(, "late_spread_s": )" + huge + "}}";
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        SimWorld world = seeded(drivingScene(), block, seed);
        EXPECT_TRUE(std::isfinite(sim::drawSleepLateness(world)));
        for (int i = 0; i < 50; ++i) {
            world.motorCommand = {8, -3, 0, 0};
            world.step(kDt);
            ASSERT_TRUE(std::isfinite(world.pose.x) && std::isfinite(world.pose.y) &&
                        std::isfinite(world.pose.theta))
                << "seed " << seed << " step " << i;
            ASSERT_TRUE(std::isfinite(world.wheelSpeed[0]) && std::isfinite(world.yawRate));
            for (std::uint8_t port = 0; port < 4; ++port) {
                ASSERT_LE(world.readAnalog(port).value_or(0), 1023);
            }
        }
    }
}

// Dead reckoning: drive 60 cm, turn on the spot until the wheels say a quarter turn, four times,
// integrating the wheel speeds as a robot's odometry does. Returns how far the true pose ends
// from the odometry's, in cm and rad.
std::pair<double, double> squareDrift(const std::string& block, std::uint64_t seed) {
    const std::string scene = R"({
      "robot": {"width_cm": 18, "length_cm": 22, "wheel_radius_m": 0.03, "track_width_m": 0.15,
                "drive_mode": "differential", "time_constant_s": 0.1,
                "start_pose": {"x_cm": 0, "y_cm": 0, "theta_rad": 0}},
      "table": {"width_cm": 0, "height_cm": 0}})";
    SimWorld world = seeded(scene, block, seed);
    const float r = world.wheelRadius;
    const float track = world.trackWidth;
    Pose odometry = world.pose;
    const auto drive = [&](float left, float right, const std::function<bool()>& done) {
        world.motorCommand = {left, right, 0, 0};
        while (!done()) {
            world.step(kDt);
            const float v = (r * 0.5F) * (world.wheelSpeed[0] + world.wheelSpeed[1]);
            const float omega = (r / track) * (world.wheelSpeed[1] - world.wheelSpeed[0]);
            odometry = sim::composePose(odometry, (v * 100.0F) * kDt, 0.0F, omega * kDt);
        }
    };
    for (int side = 0; side < 4; ++side) {
        const Pose from = odometry;
        drive(5, 5, [&] { return std::hypot(odometry.x - from.x, odometry.y - from.y) >= 60.0F; });
        float turned = 0.0F;
        Pose last = odometry;
        drive(-3, 3, [&] {
            turned += sim::wrapAngle(odometry.theta - last.theta);
            last = odometry;
            return turned >= 1.5707964F;
        });
        drive(0, 0, [&] { return std::fabs(world.wheelSpeed[1]) < 0.01F; });
    }
    return {std::hypot(world.pose.x - odometry.x, world.pose.y - odometry.y),
            sim::wrapAngle(world.pose.theta - odometry.theta)};
}

TEST(Imperfections, OdometryDriftsFromTheTruePoseOnlyWithSlip) {
    // Without slip or scrub (whatever else is declared) the odometry closes on the true pose.
    for (const auto& block : {std::string(), allBut("wheels")}) {
        const auto [offset, turn] = squareDrift(block, 1);
        EXPECT_LT(offset, 0.02) << block;
        EXPECT_LT(std::fabs(turn), 1e-4) << block;
    }
    // Slip 2 % and scrub 5 %: every quarter turn falls about 6 degrees short and every side
    // 1.2 cm short, so the square ends some 20 cm and 0.45 rad from where the odometry thinks.
    for (const std::uint64_t seed : {1, 2, 3}) {
        const auto [offset, turn] =
            squareDrift(R"({"wheels": {"slip": 0.02, "turn_scrub": 0.05}})", seed);
        EXPECT_GT(offset, 12.0) << seed;
        EXPECT_LT(offset, 30.0) << seed;
        EXPECT_GT(turn, -0.6) << seed;
        EXPECT_LT(turn, -0.3) << seed;
    }
}

}  // namespace

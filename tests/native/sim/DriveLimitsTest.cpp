// Motor torque and tyre grip against their physics: the speed at which a robot on a circle
// starts to slide, the length of a skid, the time a wheel takes to spin up, a wall that takes
// the body's momentum, and worlds without the limits that step as they always did.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "SimWorlds.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "sim/IndexedMotion.hpp"

using corvel::hal::sim::BodyVelocity;
using corvel::hal::sim::DriveLimits;
using corvel::hal::sim::DriveMode;
using corvel::hal::sim::Pose;
using corvel::hal::sim::SimWorld;
using corvel::hal::sim::TableGeometry;
using corvel::testing::differentialRobot;
using corvel::testing::wall;

namespace {

constexpr double kG = 9.80665;  // m/s^2

// The worked examples' robot (3 cm wheels, 20 cm track), with motors `alpha` strong and tyres
// of grip `mu` (0: unlimited), whose wheels follow their commands within the step.
SimWorld limitedRobot(float mu, float alpha = 0.0F) {
    SimWorld world = differentialRobot();
    world.timeConstant = 0.0F;
    world.driveLimits = DriveLimits{alpha, mu};
    return world;
}

// Puts `world` in steady motion at v m/s along its heading, turning at omega rad/s: wheels,
// commands and body all agree.
void cruise(SimWorld& world, float v, float omega) {
    const float r = world.wheelRadius;
    const float half = world.trackWidth * 0.5F;
    world.motorCommand = {(v - omega * half) / r, (v + omega * half) / r, 0, 0};
    world.wheelSpeed = world.motorCommand;
    world.bodyVelocity =
        BodyVelocity{v * std::cos(world.pose.theta), v * std::sin(world.pose.theta), omega};
}

bool finiteState(const SimWorld& w) {
    bool finite = std::isfinite(w.pose.x) && std::isfinite(w.pose.y) &&
                  std::isfinite(w.pose.theta) && std::isfinite(w.yawRate) &&
                  std::isfinite(w.bodyVelocity.x) && std::isfinite(w.bodyVelocity.y) &&
                  std::isfinite(w.bodyVelocity.turn);
    for (int i = 0; i < 4; ++i) {
        finite = finite && std::isfinite(w.wheelSpeed[i]) && std::isfinite(w.wheelAngle[i]);
    }
    return finite;
}

struct CircleCase {
    float mu;
    float radius;       // m, of the circle the wheels drive
    float speedFactor;  // the speed over sqrt(mu g R), the fastest the grip holds on the circle
};

void PrintTo(const CircleCase& c, std::ostream* out) {
    *out << "mu " << c.mu << ", R " << c.radius << " m, " << c.speedFactor << " x sqrt(mu g R)";
}

class GripOnACircle : public testing::TestWithParam<CircleCase> {};

// One lap of the heading at a steady speed, the robot's distance from the circle's centre
// over R at every step. Below the sliding speed the centripetal acceleration v^2 / R is within
// mu g and the body stays on the circle (within 1.5 %: the steps are chords); above it, the
// body cannot turn its velocity fast enough and slides out, some 20 % and more at 1.15 x.
TEST_P(GripOnACircle, HoldsBelowTheSlidingSpeedAndSlidesOutAbove) {
    const CircleCase& c = GetParam();
    constexpr float dt = 0.005F;
    SimWorld world = limitedRobot(c.mu);
    const auto v = static_cast<float>(c.speedFactor * std::sqrt(c.mu * kG * c.radius));
    cruise(world, v, v / c.radius);
    const auto steps = static_cast<int>(2.0 * M_PI * c.radius / v / dt);
    double nearest = 1.0;
    double farthest = 1.0;
    for (int i = 0; i < steps; ++i) {
        world.step(dt);
        const double d =
            std::hypot(world.pose.x, world.pose.y - c.radius * 100.0) / (c.radius * 100.0);
        nearest = std::min(nearest, d);
        farthest = std::max(farthest, d);
    }
    if (c.speedFactor < 1.0F) {
        EXPECT_GT(nearest, 0.985);
        EXPECT_LT(farthest, 1.015);
    } else {
        EXPECT_GT(farthest, 1.2);
    }
    // The wheels keep their commanded speeds whatever the body does.
    EXPECT_EQ(world.wheelSpeed, world.motorCommand);
}

INSTANTIATE_TEST_SUITE_P(
    SpeedsAroundTheLimit, GripOnACircle,
    testing::Values(CircleCase{0.3F, 0.3F, 0.85F}, CircleCase{0.3F, 0.3F, 1.15F},
                    CircleCase{0.3F, 1.0F, 0.85F}, CircleCase{0.3F, 1.0F, 1.15F},
                    CircleCase{0.7F, 0.5F, 0.85F}, CircleCase{0.7F, 0.5F, 1.15F},
                    CircleCase{1.2F, 0.4F, 0.9F}, CircleCase{1.2F, 0.4F, 1.15F}));

struct SkidCase {
    float mu;
    float speed;    // m/s
    float heading;  // rad
};

void PrintTo(const SkidCase& c, std::ostream* out) {
    *out << "mu " << c.mu << " at " << c.speed << " m/s heading " << c.heading;
}

class Skid : public testing::TestWithParam<SkidCase> {};

// Wheels stopped at once from a steady speed v: the body skids v^2 / (2 mu g) straight on
// (within 2 %, the steps' share of it), its heading kept.
TEST_P(Skid, TravelsTheBrakingDistanceWhileTheWheelsStand) {
    const SkidCase& c = GetParam();
    constexpr float dt = 0.001F;
    SimWorld world = limitedRobot(c.mu);
    world.pose = {10, 20, c.heading};
    cruise(world, c.speed, 0.0F);
    world.motorCommand = {0, 0, 0, 0};
    const float cruising = world.wheelSpeed[0];
    world.step(dt);
    EXPECT_LT(std::fabs(world.wheelSpeed[0]), 1e-4F * cruising);
    EXPECT_LT(std::fabs(world.wheelSpeed[1]), 1e-4F * cruising);
    EXPECT_GT(std::hypot(world.bodyVelocity.x, world.bodyVelocity.y), 0.9 * c.speed);
    for (int i = 0; i < 100000 && (world.bodyVelocity.x != 0 || world.bodyVelocity.y != 0); ++i) {
        world.step(dt);
    }
    const double skid = c.speed * c.speed / (2.0 * c.mu * kG) * 100.0;  // cm
    const double dx = world.pose.x - 10.0;
    const double dy = world.pose.y - 20.0;
    EXPECT_NEAR(std::hypot(dx, dy), skid, 0.02 * skid);
    // Along the heading, not off it.
    EXPECT_NEAR(-dx * std::sin(c.heading) + dy * std::cos(c.heading), 0.0, 1e-3 * skid);
    EXPECT_EQ(world.pose.theta, c.heading);
}

INSTANTIATE_TEST_SUITE_P(SpeedsAndGrips, Skid,
                         testing::Values(SkidCase{0.2F, 0.5F, 0.0F}, SkidCase{0.5F, 1.0F, 2.0F},
                                         SkidCase{0.8F, 1.5F, -1.0F}, SkidCase{1.0F, 0.8F, 3.0F},
                                         SkidCase{0.05F, 0.3F, 0.5F}));

struct SpinUpCase {
    const char* name;
    DriveMode mode;
    float alpha;   // rad/s^2
    float target;  // rad/s
};

void PrintTo(const SpinUpCase& c, std::ostream* out) { *out << c.name; }

class SpinUp : public testing::TestWithParam<SpinUpCase> {};

// With motors that could reach their target within the step, a wheel gains at most alpha dt
// per step: W / alpha from rest to W, and as long back to rest, every wheel alike (within one
// step either way).
TEST_P(SpinUp, TakesTheTargetOverTheAcceleration) {
    const SpinUpCase& c = GetParam();
    constexpr float dt = 0.01F;
    SimWorld world = limitedRobot(0.0F, c.alpha);
    world.driveMode = c.mode;
    const int wheels = c.mode == DriveMode::Mecanum ? 4 : 2;
    const auto stepsUntil = [&](float speed) {
        int steps = 0;
        while (std::fabs(world.wheelSpeed[0] - speed) > 1e-3F * std::fabs(c.target) &&
               steps < 100000) {
            world.step(dt);
            ++steps;
            for (int i = 1; i < wheels; ++i) {
                EXPECT_EQ(world.wheelSpeed[i], world.wheelSpeed[0]) << "wheel " << i;
            }
        }
        return static_cast<float>(steps) * dt;
    };
    world.motorCommand = {c.target, c.target, c.target, c.target};
    const float expected = std::fabs(c.target) / c.alpha;
    EXPECT_NEAR(stepsUntil(c.target), expected, 1.5F * dt);
    world.motorCommand = {0, 0, 0, 0};
    EXPECT_NEAR(stepsUntil(0.0F), expected, 1.5F * dt);
}

INSTANTIATE_TEST_SUITE_P(
    Motors, SpinUp,
    testing::Values(SpinUpCase{"10 rad/s at 40 rad/s^2", DriveMode::Differential, 40.0F, 10.0F},
                    SpinUpCase{"backwards", DriveMode::Differential, 40.0F, -10.0F},
                    SpinUpCase{"20 rad/s at 100 rad/s^2", DriveMode::Differential, 100.0F, 20.0F},
                    SpinUpCase{"weak motor", DriveMode::Differential, 5.0F, 3.0F},
                    SpinUpCase{"mecanum", DriveMode::Mecanum, 25.0F, -8.0F}),
    [](const testing::TestParamInfo<SpinUpCase>& info) { return std::to_string(info.index); });

struct TurnCase {
    const char* name;
    DriveMode mode;
    float mu;
    std::array<float, 4> wheels;  // rad/s
    float rampSeconds;            // until the body turns as fast as the wheels say
    float heading;                // rad, after 0.5 s
};

void PrintTo(const TurnCase& c, std::ostream* out) { *out << c.name; }

class TurnOnTheSpot : public testing::TestWithParam<TurnCase> {};

// Turning on the spot from rest, the tyres push at the wheels, half the track from the centre
// (half of wheelbase plus track for a mecanum drive): the turn rate gains at most mu g / (b/2)
// per second, a straight ramp up to the wheels' rate omega, during which the tyres slide; after
// T the heading is omega T less omega times half the ramp. The rows' figures, by hand:
// - differential, wheels -10 and 10: omega = 0.03 / 0.2 x 20 = 3 rad/s; mu 0.3 gives
//   0.3 x 9.80665 / 0.1 = 29.42 rad/s^2, a ramp of 3 / 29.42 = 0.1020 s, and a heading of
//   1.5 - 3 x 0.0510 = 1.3470 rad; turning the other way, the same clockwise.
// - differential, wheels -20 and 20, mu 1: omega = 6, 98.07 rad/s^2, ramp 0.0612 s, heading
//   3 - 6 x 0.0306 = 2.8164.
// - mecanum, wheels -10, 10, -10, 10 on a 0.2 x 0.2 m frame: omega = 0.03 x 40 / (0.2 x 4) =
//   1.5 rad/s; mu 0.5 over 0.2 m: 24.52 rad/s^2, ramp 0.0612 s, heading 0.75 - 1.5 x 0.0306 =
//   0.7041.
// Within a few steps of 1 ms: the rate steps up once per step, and the wheels take a step to
// reach their commands.
TEST_P(TurnOnTheSpot, RampsTheTurnRateAtTheGripOverHalfTheTrack) {
    const TurnCase& c = GetParam();
    constexpr float dt = 0.001F;
    SimWorld world = limitedRobot(c.mu);
    world.driveMode = c.mode;
    world.motorCommand = c.wheels;
    for (int i = 0; i < 500; ++i) {
        world.step(dt);
    }
    EXPECT_NEAR(world.pose.theta, c.heading, 0.004F);
    EXPECT_NEAR(world.slidSeconds, c.rampSeconds, 2.5 * dt);
    EXPECT_EQ(world.pose.x, 0.0F);  // on the spot
    EXPECT_EQ(world.pose.y, 0.0F);
}

INSTANTIATE_TEST_SUITE_P(
    Grips, TurnOnTheSpot,
    testing::Values(
        TurnCase{"grip 0.3", DriveMode::Differential, 0.3F, {-10, 10, 0, 0}, 0.1020F, 1.3470F},
        TurnCase{"grip 0.3 clockwise",
                 DriveMode::Differential,
                 0.3F,
                 {10, -10, 0, 0},
                 0.1020F,
                 -1.3470F},
        TurnCase{"grip 1", DriveMode::Differential, 1.0F, {-20, 20, 0, 0}, 0.0612F, 2.8164F},
        TurnCase{
            "mecanum grip 0.5", DriveMode::Mecanum, 0.5F, {-10, 10, -10, 10}, 0.0612F, 0.7041F}),
    [](const testing::TestParamInfo<TurnCase>& info) { return std::to_string(info.index); });

// With the torque limit the response is the first-order one wherever that is gentler: a time
// constant of 0.1 s takes a wheel 63 % of the way in 0.1 s, and the motor then follows it.
TEST(TorqueLimit, AboveTheResponseChangesNothing) {
    SimWorld free = differentialRobot();
    free.motorCommand = {10, -4, 0, 0};
    SimWorld strong = free;
    strong.driveLimits = DriveLimits{1000.0F, 0.0F};
    for (int i = 0; i < 60; ++i) {
        free.step(0.02F);
        strong.step(0.02F);
        ASSERT_EQ(strong.wheelSpeed, free.wheelSpeed) << i;
    }
}

std::uint32_t bits(float value) {
    std::uint32_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// The pose, wheels and yaw rate after each step of a run that drives into a wall and turns
// away from it, as bits.
std::vector<std::uint32_t> runBits(SimWorld world) {
    std::vector<std::uint32_t> record;
    for (int i = 0; i < 200; ++i) {
        world.motorCommand = i < 80 ? std::array<float, 4>{12, 12, 0, 0}
                                    : std::array<float, 4>{-6, 3 + 0.05F * i, 0, 0};
        world.step(0.02F);
        for (const float value : {world.pose.x, world.pose.y, world.pose.theta, world.wheelSpeed[0],
                                  world.wheelSpeed[1], world.wheelAngle[1], world.yawRate}) {
            record.push_back(bits(value));
        }
    }
    record.push_back(static_cast<std::uint32_t>(world.wallContacts));
    return record;
}

// A world whose limits are there but set to none, or whose body velocity holds anything,
// steps bit for bit as the world without them.
TEST(DriveLimits, NoneSetStepsAsAWorldWithout) {
    SimWorld plain = differentialRobot();
    plain.bodyWidth = 16;
    plain.bodyLength = 20;
    plain.coulombFriction = 2.0F;
    plain.table = TableGeometry{200, 100, {wall(60, 0, 60, 100)}};
    plain.pose = {40, 50, 0.2F};
    const auto expected = runBits(plain);
    ASSERT_GT(expected.back(), 0U) << "the run meets the wall";

    SimWorld zero = plain;
    zero.driveLimits = DriveLimits{};
    EXPECT_EQ(runBits(zero), expected);
    SimWorld stale = plain;
    stale.bodyVelocity = BodyVelocity{3.0F, -2.0F, 1.0F};
    EXPECT_EQ(runBits(stale), expected);
}

struct FollowCase {
    const char* name;
    DriveMode mode;
    std::array<float, 4> commands;
};

void PrintTo(const FollowCase& c, std::ostream* out) { *out << c.name; }

class GripThatHolds : public testing::TestWithParam<FollowCase> {};

// Tyres that grip far beyond what gentle driving asks: the body goes where the wheels take it,
// in the table's frame as in the body's (to float rounding, over 300 steps).
TEST_P(GripThatHolds, MovesTheBodyAsUnlimitedGripDoes) {
    const FollowCase& c = GetParam();
    SimWorld free = differentialRobot();  // 0.1 s time constant: gentle
    free.driveMode = c.mode;
    free.pose = {30, -20, 2.5F};
    free.motorCommand = c.commands;
    SimWorld gripping = free;
    gripping.driveLimits = DriveLimits{0.0F, 10.0F};
    for (int i = 0; i < 300; ++i) {
        free.step(0.02F);
        gripping.step(0.02F);
        ASSERT_NEAR(gripping.pose.x, free.pose.x, 1e-2) << i;
        ASSERT_NEAR(gripping.pose.y, free.pose.y, 1e-2) << i;
        ASSERT_NEAR(gripping.pose.theta, free.pose.theta, 1e-4) << i;
        ASSERT_NEAR(gripping.yawRate, free.yawRate, 1e-4) << i;
    }
    EXPECT_GT(std::hypot(free.pose.x - 30, free.pose.y + 20), 20.0) << "the robot went places";
}

INSTANTIATE_TEST_SUITE_P(
    Drives, GripThatHolds,
    testing::Values(FollowCase{"differential arc", DriveMode::Differential, {6, 9, 0, 0}},
                    FollowCase{"differential backwards", DriveMode::Differential, {-7, -5, 0, 0}},
                    // Wheels 0 and 3 at (vx + vy) / r, 1 and 2 at (vx - vy) / r, plus a turn.
                    FollowCase{"mecanum strafing and turning", DriveMode::Mecanum, {2, -6, -4, 4}}),
    [](const testing::TestParamInfo<FollowCase>& info) { return std::to_string(info.index); });

struct WallCase {
    const char* name;
    BodyVelocity velocity;  // m/s, at the start, towards the wall at x = 20
};

void PrintTo(const WallCase& c, std::ostream* out) { *out << c.name; }

class SkidIntoAWall : public testing::TestWithParam<WallCase> {};

// A body skidding into a wall loses its speed into it at the wall, and keeps what it had along
// it (less grip). Reversed after meeting the wall head on, it backs away at once rather than
// keep pressing on. (Met obliquely, the wall turns the robot along itself.)
TEST_P(SkidIntoAWall, LosesItsSpeedIntoTheWall) {
    const WallCase& c = GetParam();
    SimWorld world = limitedRobot(0.1F);
    world.bodyLength = 10;
    world.bodyWidth = 10;
    world.table = TableGeometry{200, 100, {wall(20, 0, 20, 100)}};
    world.pose = {10, 50, 0};
    world.bodyVelocity = c.velocity;
    const float along = c.velocity.y;
    for (int i = 0; i < 10; ++i) {
        world.step(0.02F);  // 0.1 g stops 1 m/s in about a second: it meets the wall skidding
    }
    ASSERT_GT(world.wallContacts, 0U);
    EXPECT_NEAR(world.pose.x, 15.0F, 1e-3);  // front edge at the wall
    EXPECT_NEAR(world.bodyVelocity.x, 0.0F, 1e-4);
    // Along the wall: what grip took off in 10 steps, at most 0.1 g x 0.2 s.
    EXPECT_NEAR(world.bodyVelocity.y, along, std::fabs(along) * 1e-3 + 0.1 * kG * 0.2 + 1e-6);
    if (along != 0.0F) {
        EXPECT_LT(std::fabs(world.bodyVelocity.y), std::fabs(along));
        EXPECT_GT(std::fabs(world.bodyVelocity.y), 0.5F * std::fabs(along));
    }
    if (along == 0.0F) {
        world.motorCommand = {-10, -10, 0, 0};
        world.step(0.02F);
        world.step(0.02F);
        EXPECT_LT(world.pose.x, 15.0F - 0.05F);
    }
}

INSTANTIATE_TEST_SUITE_P(Approaches, SkidIntoAWall,
                         testing::Values(WallCase{"head on", {1.0F, 0.0F, 0.0F}},
                                         WallCase{"obliquely", {1.0F, 0.6F, 0.0F}}),
                         [](const testing::TestParamInfo<WallCase>& info) {
                             return std::to_string(info.index);
                         });

// Met at an angle, a wall pushes the robot's footprint back out of itself: a correction of the
// pose that must not become speed away from the wall, nor more speed than the body had.
// Met at an angle, a wall pushes the robot's footprint back out of itself (more so where the
// footprint is long, or its pivot far from its centre, and its heading turns along the wall): a
// correction of the pose that must never become speed away from the wall, nor more speed than
// the body had.
TEST(SkidIntoAWall, IsNeverABounce) {
    struct Footprint {
        float length, width, pivotX;
    };
    for (const Footprint f :
         {Footprint{24, 12, -6}, Footprint{24, 6, -6}, Footprint{6, 24, 4}, Footprint{16, 12, 0}}) {
        for (const float heading : {0.2F, 0.45F, 1.0F, -1.0F}) {
            SimWorld world = limitedRobot(0.1F);
            world.bodyLength = f.length;
            world.bodyWidth = f.width;
            world.pivotX = f.pivotX;
            world.table = TableGeometry{200, 1000, {wall(30, 0, 30, 1000)}};
            world.pose = {10, 500, heading};
            cruise(world, 1.0F, 0.0F);
            for (int i = 0; i < 40; ++i) {
                const BodyVelocity before = world.bodyVelocity;
                world.step(0.02F);
                const std::string where = "footprint " + std::to_string(f.length) + " x " +
                                          std::to_string(f.width) + ", heading " +
                                          std::to_string(heading) + ", step " + std::to_string(i);
                ASSERT_GE(world.bodyVelocity.x, -1e-4F) << where;
                ASSERT_LE(std::hypot(world.bodyVelocity.x, world.bodyVelocity.y),
                          std::hypot(before.x, before.y) + 0.1F * kG * 0.02F + 1e-4F)
                    << where;
            }
            EXPECT_GT(world.wallContacts, 0U);
        }
    }
}

struct AbsurdCase {
    const char* name;
    float mu;
    float alpha;
    float wheelRadius;
    float command;
    float tableWidth;  // 0: no table
    bool recovers;     // whether the limits let a sane command move the robot again
};

void PrintTo(const AbsurdCase& c, std::ostream* out) { *out << c.name; }

class AbsurdLimits : public testing::TestWithParam<AbsurdCase> {};

// Limits and speeds that overflow float arithmetic: the state stays finite, and the next sane
// command still moves the robot.
TEST_P(AbsurdLimits, KeepTheWorldFinite) {
    const AbsurdCase& c = GetParam();
    SimWorld world = limitedRobot(c.mu, c.alpha);
    world.bodyWidth = 10;
    world.bodyLength = 10;
    world.wheelRadius = c.wheelRadius;
    world.table = TableGeometry{c.tableWidth, 100, {}};
    world.pose = {50, 50, 0.5F};
    for (int i = 0; i < 50; ++i) {
        world.motorCommand = {c.command, -c.command / 3, 0, 0};
        world.step(0.02F);
        ASSERT_TRUE(finiteState(world)) << "step " << i;
    }
    world.wheelRadius = 0.03F;
    world.motorCommand = {4, 4, 0, 0};
    const Pose before = world.pose;
    for (int i = 0; i < 200; ++i) {  // a strong motor brings the wheels back within a second
        world.step(0.02F);
        ASSERT_TRUE(finiteState(world)) << "sane step " << i;
    }
    if (c.recovers) {
        EXPECT_GT(std::hypot(world.pose.x - before.x, world.pose.y - before.y), 1.0F);
    }
}

constexpr float kHuge = std::numeric_limits<float>::max();

INSTANTIATE_TEST_SUITE_P(
    Overflows, AbsurdLimits,
    testing::Values(
        AbsurdCase{"grip and torque at float's largest", kHuge, kHuge, 0.03F, 3e38F, 0, true},
        AbsurdCase{"the loader's largest, huge wheels", 10, 1e6F, 1e30F, 3e36F, 0, true},
        AbsurdCase{"huge wheels by a wall", 10.0F, 1e6F, 1e30F, 3e36F, 200, true},
        AbsurdCase{"tiny grip, huge command", 1e-30F, 1e6F, 0.03F, 3e38F, 200, false},
        AbsurdCase{"tiny torque", 0.5F, 1e-30F, 10.0F, 1e6F, 200, false}),
    [](const testing::TestParamInfo<AbsurdCase>& info) { return std::to_string(info.index); });

}  // namespace

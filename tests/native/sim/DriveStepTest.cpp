/*
 * Exercises SimWorld::step on worlds built by differentialRobot, one behaviour per test: step
 * sizes that do nothing, the first-order wheel response and Coulomb friction, how motor slots and
 * inversions reach the wheels in differential and mecanum modes, floors on zero geometry,
 * arithmetic that overflows, a wall, and trimming of poseHistory. Each test sets the world's
 * public fields first, because step reads them, then calls step one or more times. It then checks
 * wheelSpeed, wheelAngle, yawRate, pose and poseHistory against figures worked by hand. Poses are
 * compared exactly with samePose wherever the pose must be unchanged or recorded as is.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SimWorlds.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

using corvel::hal::sim::DriveMode;
using corvel::hal::sim::Pose;
using corvel::hal::sim::SimWorld;
using corvel::hal::sim::TableGeometry;
using corvel::testing::differentialRobot;
using corvel::testing::wall;

namespace {

// Exact equality on purpose: a recorded or untouched pose must be bit-identical, not merely close.
bool samePose(const Pose& a, const Pose& b) {
    return a.x == b.x && a.y == b.y && a.theta == b.theta;
}

// NaN fails every comparison, so it is listed beside zero and a negative step. All three must
// leave the wheel at rest and the pose at the origin, and must add nothing to poseHistory.
TEST(DriveStep, NonPositiveStepsChangeNothing) {
    for (float dt : {0.0F, -0.01F, NAN}) {
        SimWorld world = differentialRobot();
        world.motorCommand = {10, 10, 0, 0};
        world.step(dt);
        EXPECT_EQ(world.wheelSpeed[0], 0.0F) << dt;
        EXPECT_TRUE(samePose(world.pose, {})) << dt;
        EXPECT_TRUE(world.poseHistory.empty()) << dt;
    }
}

// A step with nothing commanded still appends the unchanged pose, so three steps give three
// identical records.
TEST(DriveStep, WorldAtRestStaysAtRestAndStillRecordsEachStep) {
    SimWorld world = differentialRobot();
    world.pose = {20, 30, 1};
    for (int i = 0; i < 3; ++i) {
        world.step(0.05F);
    }
    ASSERT_EQ(world.poseHistory.size(), 3U);
    for (const auto& pose : world.poseHistory) {
        EXPECT_TRUE(samePose(pose, {20, 30, 1}));
    }
    EXPECT_EQ(world.yawRate, 0.0F);
}

TEST(DriveStep, FirstOrderResponseMovesTheRobotAlongItsHeading) {
    SimWorld world = differentialRobot();
    world.motorCommand = {10, 10, 0, 0};
    world.step(0.05F);
    // A step of 0.05 s over the default 0.1 s time constant gives exp(-0.5), so the wheel gets
    // 39.3 % of the way to 10 rad/s.
    const float expectedSpeed = 10.0F * (1.0F - std::exp(-0.5F));  // about 3.93 rad/s
    EXPECT_NEAR(world.wheelSpeed[0], expectedSpeed, 1e-5);
    EXPECT_NEAR(world.wheelSpeed[1], expectedSpeed, 1e-5);
    // The wheel angle is the new speed times dt, so one step's angle is 3.93 x 0.05.
    EXPECT_NEAR(world.wheelAngle[0], expectedSpeed * 0.05F, 1e-6);
    // 0.5 * 0.03 * 7.87 * 100 * 0.05: about 0.59 cm along +x
    EXPECT_NEAR(world.pose.x, 0.5F * 0.03F * (2 * expectedSpeed) * 100 * 0.05F, 1e-5);
    // Equal wheels give the average speed times the radius: 0.03 x 3.93 m/s, or 11.8 cm/s after
    // x100, and 0.59 cm in 0.05 s.
    EXPECT_NEAR(world.pose.x, 0.59F, 0.005);
    EXPECT_EQ(world.pose.y, 0.0F);
    EXPECT_EQ(world.pose.theta, 0.0F);
    ASSERT_EQ(world.poseHistory.size(), 1U);
    EXPECT_TRUE(samePose(world.poseHistory[0], world.pose));
}

struct HoldCase {
    float command;
    // Whether both wheels are expected to stay at exactly 0 after the step.
    bool held;
};

class StaticHold : public testing::TestWithParam<HoldCase> {};

TEST_P(StaticHold, WheelAtRestStaysWhileFrictionCanHoldIt) {
    // k = (1 - exp(-0.5)) / 0.05, about 7.87: the drive term is 7.87 x the command. Coulomb
    // friction 10 holds commands up to about 1.27 rad/s; with a command of at most 1e-4 there
    // is no friction and only a drive term of at most 1e-6 is held.
    SimWorld world = differentialRobot();
    world.coulombFriction = 10.0F;
    world.motorCommand = {GetParam().command, -GetParam().command, 0, 0};
    world.step(0.05F);
    if (GetParam().held) {
        EXPECT_EQ(world.wheelSpeed[0], 0.0F);
        EXPECT_EQ(world.wheelSpeed[1], 0.0F);
    } else {
        EXPECT_NE(world.wheelSpeed[0], 0.0F);
        EXPECT_EQ(world.wheelSpeed[1], -world.wheelSpeed[0]);
    }
}

// At 7.87 x the command, 1.27 gives 9.99 and is held by friction 10, while 1.28 gives 10.07 and
// turns. 1e-4 gives 7.9e-4, above the 1e-6 held with no friction, so it moves. 1e-7 gives 7.9e-7,
// below that, so it stays.
INSTANTIATE_TEST_SUITE_P(Commands, StaticHold,
                         testing::Values(HoldCase{1.0F, true}, HoldCase{1.27F, true},
                                         HoldCase{1.28F, false}, HoldCase{5.0F, false},
                                         HoldCase{1e-4F, false}, HoldCase{1e-7F, true}));

// The wheels start at 5 rad/s with no command. Friction may only shrink the speed step by step and
// must stop at zero rather than push it negative. After 40 steps (2 s) it is exactly 0.
TEST(DriveStep, FrictionStopsAnUncommandedWheelWithoutReversingIt) {
    SimWorld world = differentialRobot();
    world.coulombFriction = 20.0F;
    world.viscousFriction = 1.0F;
    world.wheelSpeed = {5.0F, 5.0F, 0, 0};
    std::vector<float> speeds;
    for (int i = 0; i < 40; ++i) {
        world.step(0.05F);
        speeds.push_back(world.wheelSpeed[0]);
    }
    ASSERT_GT(speeds.front(), 0.0F);
    for (std::size_t i = 1; i < speeds.size(); ++i) {
        EXPECT_LE(speeds[i], speeds[i - 1]) << i;
        EXPECT_GE(speeds[i], 0.0F) << i;
    }
    EXPECT_EQ(speeds.back(), 0.0F);
}

TEST(DriveStep, CommandedReversalIsNotStoppedAtZero) {
    // Only an uncommanded wheel is kept from changing direction.
    SimWorld world = differentialRobot();
    // With a zero time constant the wheel reaches -5 within 0.05 s, so the check shows the sign
    // change is not clamped.
    world.timeConstant = 0.0F;
    world.wheelSpeed = {5.0F, 5.0F, 0, 0};
    world.motorCommand = {-5, -5, 0, 0};
    world.step(0.05F);
    EXPECT_NEAR(world.wheelSpeed[0], -5.0F, 1e-5);
}

TEST(DriveStep, ZeroTimeConstantBehavesAsOneTenThousandthOfASecond) {
    SimWorld world = differentialRobot();
    world.timeConstant = 0.0F;
    world.motorCommand = {10, 10, 0, 0};
    // With dt equal to the 1e-4 s floor, the response is 1 - exp(-1): 6.32 rad/s toward 10.
    world.step(1e-4F);
    EXPECT_NEAR(world.wheelSpeed[0], 10.0F * (1.0F - std::exp(-1.0F)), 1e-4);
}

TEST(DriveStep, InvertedRightWheelTurnsTheRobotClockwiseOnTheSpot) {
    SimWorld world = differentialRobot();
    // Inverting only the right wheel turns equal commands into equal and opposite speeds. The
    // robot therefore spins clockwise and does not translate.
    world.diffInverted = {false, true};
    world.motorCommand = {5, 5, 0, 0};
    world.step(0.05F);
    EXPECT_GT(world.wheelSpeed[0], 0.0F);
    EXPECT_EQ(world.wheelSpeed[1], -world.wheelSpeed[0]);
    EXPECT_LT(world.yawRate, 0.0F);
    EXPECT_LT(world.pose.theta, 0.0F);
    EXPECT_EQ(world.pose.x, 0.0F);
}

TEST(DriveStep, MotorSlotsRouteCommandsToWheels) {
    SimWorld world = differentialRobot();
    world.timeConstant = 0.0F;  // the wheel reaches its target within one step
    // Each wheel reads the slot named here: the left wheel reads slot 3 (2 rad/s) and the right
    // wheel reads slot 2 (4 rad/s).
    world.diffMotor = {3, 2};
    world.motorCommand = {0, 0, 4, 2};
    world.step(0.05F);
    EXPECT_NEAR(world.wheelSpeed[0], 2.0F, 1e-5);
    EXPECT_NEAR(world.wheelSpeed[1], 4.0F, 1e-5);
    EXPECT_GT(world.yawRate, 0.0F);  // right wheel faster: counter-clockwise
}

TEST(DriveStep, MecanumMotorSlotsRouteCommandsToWheels) {
    SimWorld world = differentialRobot();
    world.driveMode = DriveMode::Mecanum;
    world.timeConstant = 0.0F;
    // Wheel i reads slot mecanumMotor[i]: wheel 0 reads slot 3 (4), wheel 1 reads slot 2 (3,
    // negated by its inversion), wheel 2 reads slot 1 and wheel 3 reads slot 0.
    world.mecanumMotor = {3, 2, 1, 0};
    world.mecanumInverted = {false, true, false, false};
    world.motorCommand = {1, 2, 3, 4};
    world.step(0.05F);
    EXPECT_NEAR(world.wheelSpeed[0], 4.0F, 1e-5);
    EXPECT_NEAR(world.wheelSpeed[1], -3.0F, 1e-5);
    EXPECT_NEAR(world.wheelSpeed[2], 2.0F, 1e-5);
    EXPECT_NEAR(world.wheelSpeed[3], 1.0F, 1e-5);
}

TEST(DriveStep, MecanumStrafesLeftWithoutTurning) {
    SimWorld world = differentialRobot();
    world.driveMode = DriveMode::Mecanum;
    world.timeConstant = 0.0F;
    constexpr float S = 4.0F;
    // Wheels 0 and 3 at +S and wheels 1 and 2 at -S make vx = 0 and vy = r S, so the robot strafes
    // to +y with no turn.
    world.motorCommand = {S, -S, -S, S};
    world.step(0.05F);
    EXPECT_EQ(world.wheelSpeed[0], -world.wheelSpeed[1]);
    EXPECT_EQ(world.yawRate, 0.0F);
    EXPECT_EQ(world.pose.x, 0.0F);
    EXPECT_EQ(world.pose.theta, 0.0F);
    // vy = r * S: 0.12 m/s, 0.6 cm in 0.05 s
    EXPECT_NEAR(world.pose.y, 0.03F * S * 100 * 0.05F, 1e-4);
}

TEST(DriveStep, MecanumTurnsCounterClockwiseWithWheelsOneAndThreeForward) {
    SimWorld world = differentialRobot();
    world.driveMode = DriveMode::Mecanum;
    world.timeConstant = 0.0F;
    // Inverting wheels 0 and 2 makes the wheels -2, 2, -2, 2, the pattern that turns the robot
    // counter-clockwise.
    world.mecanumInverted = {true, false, true, false};
    world.motorCommand = {2, 2, 2, 2};
    world.step(0.05F);
    // omega = 4 x 2 x 0.03 / ((0.2 + 0.2) / 2 x 4)
    EXPECT_NEAR(world.yawRate, 0.3F, 1e-5);
    EXPECT_NEAR(world.pose.x, 0.0F, 1e-6);
}

TEST(DriveStep, DriveModeTwoIsDifferentialAndLeavesWheelsTwoAndThree) {
    SimWorld differential = differentialRobot();
    differential.motorCommand = {3, 6, 9, 9};
    differential.wheelSpeed = {0, 0, 1.5F, -2.5F};
    SimWorld other = differential;
    // Mode value 2 is neither named mode, yet it must step exactly as Differential does. Wheels 2
    // and 3 keep their preset speeds, and their angles are never advanced.
    other.driveMode = static_cast<DriveMode>(2);
    for (int i = 0; i < 5; ++i) {
        differential.step(0.05F);
        other.step(0.05F);
    }
    EXPECT_TRUE(samePose(other.pose, differential.pose));
    EXPECT_EQ(other.wheelSpeed, differential.wheelSpeed);
    EXPECT_EQ(other.wheelSpeed[2], 1.5F);
    EXPECT_EQ(other.wheelSpeed[3], -2.5F);
    EXPECT_EQ(other.wheelAngle[2], 0.0F);
}

TEST(DriveStep, WithoutObstaclesTheRobotReachesEachTargetExactly) {
    // Table width 0: no borders, no walls, no passes. A turn of 2 rad in one step would take
    // many 5-degree passes; here it is one jump.
    SimWorld world = differentialRobot();
    world.table = TableGeometry{0.0F, 100.0F, {}};
    world.timeConstant = 0.0F;
    world.motorCommand = {-200, 200, 0, 0};
    world.step(0.05F);
    // Yaw rate is (r / track) x (right - left) = 0.15 x 400 = 60 rad/s, which is 3 rad in 0.05 s,
    // reached in one jump.
    EXPECT_NEAR(world.yawRate, (0.03F / 0.2F) * 400.0F, 1e-3);
    EXPECT_NEAR(world.pose.theta, 3.0F, 1e-5);
    EXPECT_EQ(world.pose.x, 0.0F);
}

struct FloorCase {
    const char* name;
    DriveMode mode;
    float trackWidth;
    float wheelbase;
    std::array<float, 4> commands;
    float expectedYawRate;
};

class GeometryFloor : public testing::TestWithParam<FloorCase> {};

// A track or wheelbase of 0 is floored at 1e-4 m in the divisions, so the yaw rate stays finite,
// at the value each case works out.
TEST_P(GeometryFloor, ZeroSizesDivideAsOneTenThousandthOfAMetre) {
    const FloorCase& c = GetParam();
    SimWorld world = differentialRobot();  // 3 cm wheels
    world.driveMode = c.mode;
    world.trackWidth = c.trackWidth;
    world.wheelbase = c.wheelbase;
    world.timeConstant = 0.0F;  // the wheels reach their commands within the step
    world.motorCommand = c.commands;
    world.step(0.05F);
    EXPECT_NEAR(world.yawRate, c.expectedYawRate, c.expectedYawRate * 1e-4F) << c.name;
    EXPECT_TRUE(std::isfinite(world.pose.theta)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GeometryFloor,
    testing::Values(
        // (0.03 / 1e-4) x (2 - 1)
        FloorCase{
            "differential, no track", DriveMode::Differential, 0.0F, 0.2F, {1, 2, 0, 0}, 300.0F},
        // 4 x 0.03 / (((1e-4 + 1e-4) x 0.5) x 4)
        FloorCase{"mecanum, no track, no wheelbase",
                  DriveMode::Mecanum,
                  0.0F,
                  0.0F,
                  {-1, 1, -1, 1},
                  300.0F},
        // 4 x 0.03 / (((0.2 + 1e-4) x 0.5) x 4)
        FloorCase{
            "mecanum, no track", DriveMode::Mecanum, 0.0F, 0.2F, {-1, 1, -1, 1}, 0.12F / 0.4002F}));

TEST(DriveStep, OverflowingMotionLeavesThePoseWhereItWas) {
    // Finite but absurd wheels: the target pose overflows to infinity. With walls or without,
    // the robot stays put (and no passes run, so no iteration-limit warning), and the step is
    // still recorded.
    for (const float tableWidth : {0.0F, 200.0F}) {
        SimWorld world = differentialRobot();
        world.bodyWidth = 10;
        world.bodyLength = 10;
        world.table = TableGeometry{tableWidth, 100, {}};
        world.wheelRadius = 1e30F;
        world.timeConstant = 0.0F;
        world.motorCommand = {3e36F, 1e36F, 0, 0};
        world.pose = {50, 50, 0.5F};
        // stderr is captured so the test can prove that an overflowing target prints no warning.
        testing::internal::CaptureStderr();
        world.step(0.05F);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << tableWidth;
        EXPECT_TRUE(samePose(world.pose, {50, 50, 0.5F})) << tableWidth;
        ASSERT_EQ(world.poseHistory.size(), 1U) << tableWidth;
        EXPECT_TRUE(samePose(world.poseHistory[0], world.pose)) << tableWidth;
    }
}

TEST(DriveStep, OverflowingWheelSpeedsKeepTheirLastValuesAndTheRobotRecovers) {
    // A command of 3e38 rad/s overflows the drive term: the wheels keep the speed they had
    // (rather than becoming infinite, then not a number for good), and the next sane command
    // drives the robot as usual.
    SimWorld world = differentialRobot();
    world.timeConstant = 0.0F;
    world.motorCommand = {3e38F, -3e38F, 0, 0};
    world.step(0.05F);
    EXPECT_EQ(world.wheelSpeed[0], 0.0F);
    EXPECT_EQ(world.wheelSpeed[1], 0.0F);
    EXPECT_EQ(world.wheelAngle[0], 0.0F);
    EXPECT_EQ(world.yawRate, 0.0F);
    EXPECT_TRUE(samePose(world.pose, {}));

    world.motorCommand = {4, 4, 0, 0};
    world.step(0.05F);
    EXPECT_NEAR(world.wheelSpeed[0], 4.0F, 1e-5);
    EXPECT_NEAR(world.pose.x, 0.03F * 4 * 100 * 0.05F, 1e-4);  // 0.6 cm at 0.12 m/s
}

TEST(DriveStep, WallStopsTheRobot) {
    SimWorld world = differentialRobot();
    world.bodyLength = 10;
    world.bodyWidth = 10;
    world.table = TableGeometry{200, 100, {wall(20, 0, 20, 100)}};
    world.pose = {10, 50, 0};
    world.motorCommand = {30, 30, 0, 0};
    for (int i = 0; i < 40; ++i) {
        world.step(0.05F);
    }
    // The body is 10 cm long, so its centre stops 5 cm short of the wall at x = 20. Meeting the
    // wall head on leaves the heading at 0.
    EXPECT_NEAR(world.pose.x, 15.0F, 1e-4);  // front edge at the wall
    EXPECT_EQ(world.pose.theta, 0.0F);
    // The wheels keep close to their commanded 30 rad/s even though the body has stopped.
    EXPECT_GT(world.wheelSpeed[0], 25.0F);  // the wheels still turn: they slip
}

TEST(PoseHistoryLimit, KeepsTheNewestPosesWithinTwiceTheLimit) {
    SimWorld world = differentialRobot();
    world.timeConstant = 0.0F;
    world.motorCommand = {10, 10, 0, 0};
    // With a limit of 4, the history may grow to at most 7 entries. It never holds fewer than the
    // newest 4, or all the poses while fewer than 4 steps have run.
    world.poseHistoryLimit = 4;
    std::vector<Pose> all;
    for (int i = 0; i < 23; ++i) {
        world.step(0.05F);
        all.push_back(world.pose);
        ASSERT_LT(world.poseHistory.size(), 8U) << i;
        ASSERT_GE(world.poseHistory.size(), std::min<std::size_t>(all.size(), 4U)) << i;
        // The history is the tail of all poses, oldest first.
        const auto offset = all.size() - world.poseHistory.size();
        for (std::size_t k = 0; k < world.poseHistory.size(); ++k) {
            ASSERT_TRUE(samePose(world.poseHistory[k], all[offset + k])) << i << ", " << k;
        }
    }
}

TEST(PoseHistoryLimit, HugeLimitKeepsEveryPose) {
    SimWorld world = differentialRobot();
    // A limit at size_t's largest value must act as no limit: all 5 poses stay.
    world.poseHistoryLimit = std::numeric_limits<std::size_t>::max();
    for (int i = 0; i < 5; ++i) {
        world.step(0.01F);
    }
    EXPECT_EQ(world.poseHistory.size(), 5U);
}

TEST(PoseHistoryLimit, ZeroKeepsEveryPose) {
    SimWorld world = differentialRobot();
    // With the limit left as differentialRobot sets it, nothing is trimmed: 100 steps give 100
    // poses.
    for (int i = 0; i < 100; ++i) {
        world.step(0.01F);
    }
    EXPECT_EQ(world.poseHistory.size(), 100U);
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SimWorlds.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

using corvel::hal::sim::Pose;
using corvel::hal::sim::simulateSegment;
using corvel::hal::sim::SimWorld;
using corvel::hal::sim::TableElement;
using corvel::testing::squareRobot;
using corvel::testing::wall;

namespace {

constexpr float kPi = 3.1415927F;
constexpr float kPassTurn = 0.08726647F;

void expectPose(const Pose& actual, const Pose& expected, float tolerance = 1e-4F) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.theta, expected.theta, tolerance);
}

// A far-away wall: the obstacle list is not empty, but nothing is in reach.
const std::vector<TableElement> kFarWall{wall(-1000, 1000, 1000, 1000)};
// A wall along y = 50, left to right.
const std::vector<TableElement> kWallAbove{wall(0, 50, 200, 50)};

TEST(SimulateSegment, NoMotionGivesAnEmptyPath) {
    EXPECT_TRUE(simulateSegment({10, 10, 1}, {10, 10, 1}, squareRobot(10), kFarWall).empty());
    EXPECT_TRUE(
        simulateSegment({10, 10, 1}, {10.0000005F, 10, 1}, squareRobot(10), kFarWall).empty());
}

TEST(SimulateSegment, PureTurnInFiveDegreePasses) {
    const auto path = simulateSegment({100, 48, 0}, {100, 48, 0.2F}, squareRobot(10), kFarWall);
    ASSERT_EQ(path.size(), 3U);
    EXPECT_NEAR(path[0].theta, kPassTurn, 1e-7);
    EXPECT_NEAR(path[1].theta, 2 * kPassTurn, 1e-7);
    EXPECT_NEAR(path[2].theta, 0.2F, 1e-6);  // a last pass of about 0.0254671
    for (const auto& pose : path) {
        EXPECT_EQ(pose.x, 100.0F);
        EXPECT_EQ(pose.y, 48.0F);
    }
}

TEST(SimulateSegment, TurnIsNeverBlockedButTheWallPushesTheBodyOut) {
    // Overlapping the wall y = 50 by 3 cm, the square swings its corners up as it turns: each
    // pass ends clear of the wall, and the turn goes on to its end.
    corvel::hal::sim::SegmentStats stats;
    const auto path =
        simulateSegment({100, 48, 0}, {100, 48, 0.2F}, squareRobot(10), kWallAbove, &stats);
    ASSERT_EQ(path.size(), 3U);
    const float turns[] = {kPassTurn, 2 * kPassTurn, 0.2F};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(path[i].theta, turns[i], 1e-6);
        EXPECT_EQ(path[i].x, 100.0F);
        EXPECT_NEAR(path[i].y, 50 - 5 * (std::cos(turns[i]) + std::sin(turns[i])), 1e-4);
    }
    EXPECT_EQ(stats.wallContacts, 3);
    // Turning back towards square reaches less far: nothing pushes, nothing counts.
    const auto back =
        simulateSegment(path.back(), {100, path.back().y, 0}, squareRobot(10), kWallAbove, &stats);
    EXPECT_EQ(stats.wallContacts, 0);
    EXPECT_EQ(back.back().y, path.back().y);
}

TEST(SimulateSegment, TranslationInOneCentimetrePasses) {
    const auto path = simulateSegment({0, 0, 0}, {2.5F, 0, 0}, squareRobot(10), kFarWall);
    ASSERT_EQ(path.size(), 3U);
    EXPECT_EQ(path[0].x, 1.0F);
    EXPECT_EQ(path[1].x, 2.0F);
    EXPECT_EQ(path[2].x, 2.5F);
}

TEST(SimulateSegment, CombinedMoveAdvancesBothThenOnlyTurns) {
    const auto path = simulateSegment({0, 0, 0}, {2, 0, 0.2F}, squareRobot(10), kFarWall);
    ASSERT_EQ(path.size(), 3U);
    expectPose(path[0], {1, 0, kPassTurn}, 1e-6F);
    expectPose(path[1], {2, 0, 2 * kPassTurn}, 1e-6F);
    expectPose(path[2], {2, 0, 0.2F}, 1e-6F);
}

TEST(SimulateSegment, PerpendicularDriveStopsTouchingTheWall) {
    // Facing the wall at y = 50; the front edge starts at 45.5 and would reach 52.5.
    corvel::hal::sim::SegmentStats stats;
    const auto path = simulateSegment({100, 40.5F, kPi / 2}, {100, 47.5F, kPi / 2}, squareRobot(10),
                                      kWallAbove, &stats);
    ASSERT_EQ(path.size(), 5U);  // 41.5, 42.5, 43.5, 44.5, then 45.5 pushed back to 45
    expectPose(path.back(), {100, 45, kPi / 2}, 1e-5F);
    EXPECT_EQ(stats.passes, 5);
    EXPECT_EQ(stats.wallContacts, 1);
    EXPECT_FALSE(stats.truncated);
}

TEST(SimulateSegment, ObliqueDriveSlidesAlongTheWallFacingTheSlide) {
    // Heading 45 degrees into the wall above, moving along the heading by 10 cm.
    const Pose start{100, 40, kPi / 4};
    const Pose target{100 + 7.0710678F, 40 + 7.0710678F, kPi / 4};
    const auto path = simulateSegment(start, target, squareRobot(10), kWallAbove);
    ASSERT_FALSE(path.empty());
    // Turned square to the wall, the box keeps 5 cm to it and all the motion along it.
    expectPose(path.back(), {107.0710678F, 50 - 7.0710678F, 0}, 1e-4F);
    EXPECT_EQ(path.back().theta, 0.0F);
}

TEST(SimulateSegment, ReversingObliquelyTurnsMoreThanAQuarterToFaceTheSlide) {
    // Facing down-left (-135 degrees) while reversing up-right into the wall above.
    const Pose start{100, 40, -3 * kPi / 4};
    const Pose target{107.0710678F, 47.0710678F, -3 * kPi / 4};
    const auto path = simulateSegment(start, target, squareRobot(10), kWallAbove);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back().theta, 0.0F);
    EXPECT_GT(std::fabs(path.back().theta - start.theta), kPi / 2);
    EXPECT_NEAR(path.back().x, 107.0710678F, 1e-4);
}

TEST(SimulateSegment, OverlappingWallIsIgnoredUnlessMovingIntoIt) {
    // The box reaches 2 cm past the wall: moving away from it or along it is free.
    const struct {
        Pose target;
    } rows[] = {{{100, 44, 0}}, {{103, 47, 0}}};
    for (const auto& row : rows) {
        const auto path = simulateSegment({100, 47, 0}, row.target, squareRobot(10), kWallAbove);
        ASSERT_EQ(path.size(), 3U);
        expectPose(path.back(), row.target);
    }
}

TEST(SimulateSegment, DeepestContactWinsWhateverTheListOrder) {
    // Both walls are met in the same pass; the horizontal one, listed second, 0.03 cm deeper.
    const auto path = simulateSegment({140, 40.03F, 0}, {147, 47.03F, 0}, squareRobot(10),
                                      {wall(150, 0, 150, 100), wall(0, 50, 200, 50)});
    ASSERT_FALSE(path.empty());
    expectPose(path.back(), {145, 45, 0});
    EXPECT_EQ(path.back().theta, 0.0F);
}

TEST(SimulateSegment, TurnAcrossPiTakesTheShortWay) {
    const auto path = simulateSegment({0, 0, 3.1F}, {0, 0, -3.1F}, squareRobot(10), kFarWall);
    ASSERT_EQ(path.size(), 1U);  // 0.083 rad across the seam: one pass
    EXPECT_NEAR(path[0].theta, -3.1F, 1e-5);
}

TEST(SimulateSegment, StoppingAtAWallKeepsThatPassTurnAndDropsTheRest) {
    const auto path = simulateSegment({100, 40.5F, kPi / 2}, {100, 47.5F, kPi / 2 + 1.0F},
                                      squareRobot(10), kWallAbove);
    ASSERT_GE(path.size(), 2U);
    EXPECT_NEAR(path.back().theta - path[path.size() - 2].theta, kPassTurn, 1e-6);
    EXPECT_LT(path.back().theta, kPi / 2 + 1.0F - 0.5F);
}

TEST(SimulateSegment, SlidingDropsTheRemainingTurn) {
    const auto path =
        simulateSegment({100, 40, kPi / 4}, {107.0710678F, 47.0710678F, kPi / 4 + 0.5F},
                        squareRobot(10), kWallAbove);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back().theta, 0.0F);
}

TEST(SimulateSegment, EqualDepthsAreDecidedByListOrder) {
    // Diagonally into the corner of the walls y = 50 and x = 150: both are penetrated equally
    // deep, and the first in the list decides which way the robot slides (and turns).
    const TableElement horizontal = wall(0, 50, 200, 50);
    const TableElement vertical = wall(150, 0, 150, 100);
    const Pose start{140, 40, 0};
    const Pose target{147, 47, 0};

    const auto horizontalFirst =
        simulateSegment(start, target, squareRobot(10), {horizontal, vertical});
    const auto verticalFirst =
        simulateSegment(start, target, squareRobot(10), {vertical, horizontal});
    ASSERT_FALSE(horizontalFirst.empty());
    ASSERT_FALSE(verticalFirst.empty());
    expectPose(horizontalFirst.back(), {145, 45, 0});
    expectPose(verticalFirst.back(), {145, 45, kPi / 2});
}

TEST(SimulateSegment, IterationLimitWarnsOnceAndKeepsTheLastPose) {
    corvel::hal::sim::SegmentStats stats;
    testing::internal::CaptureStderr();
    const auto path = simulateSegment({0, 0, 0}, {5000, 0, 0}, squareRobot(0), kFarWall, &stats);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written,
              "[tovana-sim] simulateSegment: hit iteration limit (4000); physics truncated at "
              "(4000.0, 0.0)\n");
    ASSERT_EQ(path.size(), 4000U);
    EXPECT_EQ(path.back().x, 4000.0F);
    EXPECT_EQ(stats.passes, 4000);
    EXPECT_TRUE(stats.truncated);
}

TEST(SimulateSegment, IterationLimitEdges) {
    // A motion of exactly 4000 passes has not been seen to settle by the last one: it warns.
    testing::internal::CaptureStderr();
    simulateSegment({0, 0, 0}, {4000, 0, 0}, squareRobot(0), kFarWall);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // Stopped by a wall in pass 4000: no warning.
    testing::internal::CaptureStderr();
    const auto path =
        simulateSegment({0, 0, 0}, {5000, 0, 0}, squareRobot(2), {wall(4000.5F, -10, 4000.5F, 10)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NEAR(path.back().x, 3999.5F, 1e-3);
}

TEST(SimulateSegment, MotionThatSettlesOnTheLastPassDoesNotWarn) {
    corvel::hal::sim::SegmentStats stats;
    testing::internal::CaptureStderr();
    const auto path = simulateSegment({0, 0, 0}, {3999, 0, 0}, squareRobot(0), kFarWall, &stats);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stats.passes, 4000);  // the last pass finds the motion settled
    EXPECT_FALSE(stats.truncated);
    ASSERT_EQ(path.size(), 3999U);
    EXPECT_EQ(path.back().x, 3999.0F);
}

}  // namespace

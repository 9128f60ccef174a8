#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>

#include "SimWorlds.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "sim/IndexedMotion.hpp"

using corvel::hal::sim::DriveMode;
using corvel::hal::sim::Pose;
using corvel::hal::sim::referenceStep;
using corvel::hal::sim::robotBox;
using corvel::hal::sim::SimWorld;
using corvel::hal::sim::TableElement;
using corvel::hal::sim::TableGeometry;
using corvel::testing::differentialRobot;
using corvel::testing::wall;

namespace {

constexpr float kDt = 0.05F;

// A robot driven obliquely along a thick wall, pressed against one of its long faces, towards
// one of its ends; and the thin wall that lies exactly on that face, which the robot should
// meet in just the same way.
struct WallEndCase {
    const char* name;
    DriveMode mode;
    Pose start;
    std::array<float, 4> commands;  // wheel speeds, rad/s
    TableElement thick;
    TableElement face;     // the thin wall on the face the robot slides along
    bool pastSecondEnd;    // the robot heads past `thick`'s second end point, else its first
    float tableWidth = 0;  // 0: a table without borders
    float tableHeight = 0;
    int steps = 300;
};

void PrintTo(const WallEndCase& c, std::ostream* out) { *out << c.name; }

SimWorld robotBeside(const WallEndCase& c, const TableElement& wall) {
    SimWorld world = differentialRobot();
    world.driveMode = c.mode;
    world.bodyWidth = 18;
    world.bodyLength = 22;
    world.pivotX = -4;
    world.pose = c.start;
    world.motorCommand = c.commands;
    world.table = TableGeometry{c.tableWidth, c.tableHeight, {wall}};
    return world;
}

// Whether the whole footprint lies beyond the wall's end the robot heads for, measured along
// the wall.
bool footprintPastTheEnd(const SimWorld& world, const WallEndCase& c) {
    const auto box = robotBox(world.pose, world);
    const float ex = c.thick.x2 - c.thick.x1;
    const float ey = c.thick.y2 - c.thick.y1;
    const float length = std::hypot(ex, ey);
    const float tx = ex / length;
    const float ty = ey / length;
    const float along = (box.centerX - c.thick.x1) * tx + (box.centerY - c.thick.y1) * ty;
    const float reach = std::fabs(box.axisUX * tx + box.axisUY * ty) * box.halfLength +
                        std::fabs(box.axisVX * tx + box.axisVY * ty) * box.halfWidth;
    return c.pastSecondEnd ? along - reach > length : along + reach < 0.0F;
}

class WallEnd : public testing::TestWithParam<WallEndCase> {};

TEST_P(WallEnd, RobotSlidesPastTheEndOfAThickWallAsPastAThinOne) {
    const WallEndCase& c = GetParam();
    SimWorld thick = robotBeside(c, c.thick);
    SimWorld thin = robotBeside(c, c.face);
    SimWorld reference = thick;  // through the straightforward path, which must agree
    int pastAtStep = -1;
    std::uint64_t contactsWhenPast = 0;
    for (int i = 0; i < c.steps; ++i) {
        thick.step(kDt);
        thin.step(kDt);
        referenceStep(reference, kDt);
        if (pastAtStep < 0 && footprintPastTheEnd(thick, c)) {
            pastAtStep = i;
            contactsWhenPast = thick.wallContacts;
        }
    }
    ASSERT_GE(pastAtStep, 0) << "stuck at (" << thick.pose.x << ", " << thick.pose.y << ")";
    EXPECT_GT(contactsWhenPast, 0U) << "the robot never slid along the wall";
    EXPECT_EQ(thick.wallContacts, contactsWhenPast) << "contacts once past the end";
    EXPECT_EQ(thick.wallContacts, thin.wallContacts);
    EXPECT_NEAR(thick.pose.x, thin.pose.x, 1e-3);
    EXPECT_NEAR(thick.pose.y, thin.pose.y, 1e-3);
    EXPECT_NEAR(thick.pose.theta, thin.pose.theta, 1e-5);
    EXPECT_EQ(reference.wallContacts, thick.wallContacts);
    EXPECT_EQ(reference.pose.x, thick.pose.x);
    EXPECT_EQ(reference.pose.y, thick.pose.y);
}

constexpr float kQuarter = 0.785398F;  // 45 degrees
constexpr std::array<float, 4> kStraight{5, 5, 0, 0};
// Mecanum wheels 0 and 3 alone: as far forward as to the left, without turning.
constexpr std::array<float, 4> kForwardLeft{5, 0, 0, 5};

// The wall x = 150 from y = 50 to y = 200, 3 cm thick: faces at x = 148.5 and 151.5.
const TableElement kUpright = wall(150, 50, 150, 200, 3);

INSTANTIATE_TEST_SUITE_P(Cases, WallEnd,
                         testing::Values(WallEndCase{"OnTheTableLeftSideUpperEnd",
                                                     DriveMode::Differential,
                                                     {120, 40, kQuarter},
                                                     kStraight,
                                                     wall(170, 5, 170, 150, 3),
                                                     wall(168.5F, 5, 168.5F, 150),
                                                     true,
                                                     200,
                                                     200,
                                                     240},
                                         WallEndCase{"LeftSideUpperEnd",
                                                     DriveMode::Differential,
                                                     {120, 150, kQuarter},
                                                     kStraight,
                                                     kUpright,
                                                     wall(148.5F, 50, 148.5F, 200),
                                                     true},
                                         WallEndCase{"RightSideUpperEnd",
                                                     DriveMode::Differential,
                                                     {180, 150, 3 * kQuarter},
                                                     kStraight,
                                                     kUpright,
                                                     wall(151.5F, 50, 151.5F, 200),
                                                     true},
                                         WallEndCase{"LeftSideLowerEnd",
                                                     DriveMode::Differential,
                                                     {120, 100, -kQuarter},
                                                     kStraight,
                                                     kUpright,
                                                     wall(148.5F, 50, 148.5F, 200),
                                                     false},
                                         WallEndCase{"RightSideLowerEnd",
                                                     DriveMode::Differential,
                                                     {180, 100, -3 * kQuarter},
                                                     kStraight,
                                                     kUpright,
                                                     wall(151.5F, 50, 151.5F, 200),
                                                     false},
                                         WallEndCase{"WallDrawnTheOtherWay",
                                                     DriveMode::Differential,
                                                     {120, 150, kQuarter},
                                                     kStraight,
                                                     wall(150, 200, 150, 50, 3),
                                                     wall(148.5F, 200, 148.5F, 50),
                                                     false},
                                         WallEndCase{"MecanumSquareToTheWall",
                                                     DriveMode::Mecanum,
                                                     {120, 150, 0},
                                                     kForwardLeft,
                                                     kUpright,
                                                     wall(148.5F, 50, 148.5F, 200),
                                                     true},
                                         WallEndCase{"MecanumAlongAHorizontalWall",
                                                     DriveMode::Mecanum,
                                                     {100, 180, -kQuarter * 2},
                                                     kForwardLeft,
                                                     wall(50, 150, 150, 150, 3),
                                                     wall(50, 151.5F, 150, 151.5F),
                                                     true}),
                         [](const testing::TestParamInfo<WallEndCase>& info) {
                             return info.param.name;
                         });

}  // namespace

// Walls stop the robot only where its footprint touches them, and hold it whatever pushes: no
// step ends with the footprint outside the table or in a wall by more than wallTolerance.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FootprintGeometry.hpp"
#include "SimWorlds.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "sim/IndexedMotion.hpp"

namespace sim = corvel::hal::sim;
using corvel::testing::footprint;
using corvel::testing::outsideTable;
using corvel::testing::overlapDepth;
using corvel::testing::Point;
using corvel::testing::segmentMeetsQuad;
using corvel::testing::wall;
using sim::DriveMode;
using sim::Pose;
using sim::SimWorld;
using sim::TableElement;
using sim::TableGeometry;

namespace {

constexpr float kPi = 3.1415927F;

// The deepest the footprint is in any wall or border, and how far it is off the table.
struct Trespass {
    double inWall = 0;
    double offTable = 0;
};

Trespass trespass(const SimWorld& w) {
    Trespass t;
    for (const auto& segment : sim::buildObstacles(w.table)) {
        t.inWall = std::max(t.inWall, overlapDepth(w.pose, w, segment));
    }
    t.offTable = outsideTable(w.pose, w);
    return t;
}

double toleranceOf(const SimWorld& w) {
    return sim::wallTolerance(std::fmax(w.table.width, w.table.height) + w.bodyLength +
                              w.bodyWidth + std::fabs(w.pivotX) + std::fabs(w.pivotY));
}

// Whether the footprint of `w` keeps at least `clearance` cm from the wall `near`.
bool keepsClear(const SimWorld& w, const TableElement& near, double clearance) {
    const auto grown = footprint(w.pose, w, clearance);
    for (const auto& s : sim::buildObstacles(TableGeometry{0, 0, {near}})) {
        if (segmentMeetsQuad({s.x1, s.y1}, {s.x2, s.y2}, grown)) {
            return false;
        }
    }
    return true;
}

// A differential robot cruising: wheels at their commanded speeds from the start.
SimWorld cruising(float width, float length, Pose pose, float left, float right) {
    SimWorld w = corvel::testing::differentialRobot();
    w.bodyWidth = width;
    w.bodyLength = length;
    w.pose = pose;
    w.motorCommand = {left, right, 0, 0};
    w.wheelSpeed = w.motorCommand;
    return w;
}

// A robot that passes near a wall, its footprint never nearer than `clearance`: it runs exactly
// as on the table without that wall, and no contact is counted.
struct NearMiss {
    const char* name;
    SimWorld robot;
    TableElement wall;
    int steps;
    double clearance;
};

void PrintTo(const NearMiss& c, std::ostream* out) { *out << c.name; }

class PassingNearAWall : public testing::TestWithParam<NearMiss> {};

TEST_P(PassingNearAWall, IsNeverHeldBack) {
    const NearMiss& c = GetParam();
    SimWorld with = c.robot;
    with.table.elements.push_back(c.wall);
    SimWorld without = c.robot;
    ASSERT_TRUE(keepsClear(with, c.wall, c.clearance)) << "starts too near";
    bool cameNear = false;
    for (int i = 0; i < c.steps; ++i) {
        with.step(0.02F);
        without.step(0.02F);
        ASSERT_TRUE(keepsClear(with, c.wall, c.clearance))
            << "step " << i << ": the case passes nearer";
        cameNear = cameNear || !keepsClear(with, c.wall, c.clearance + 1.0);
        ASSERT_EQ(with.wallContacts, 0U) << "step " << i;
        ASSERT_EQ(with.pose.x, without.pose.x) << "step " << i;
        ASSERT_EQ(with.pose.y, without.pose.y) << "step " << i;
        ASSERT_EQ(with.pose.theta, without.pose.theta) << "step " << i;
    }
    EXPECT_TRUE(cameNear) << "the case never comes within a centimetre of its clearance";
}

SimWorld onTable(SimWorld w, float width, float height) {
    w.table.width = width;
    w.table.height = height;
    return w;
}

// A smooth left turn of radius 15 cm (0.3 m/s) for a 10 x 10 cm robot on 2 cm wheels, 8 cm
// apart, starting at (50, 20) heading 0: the turn's centre is (50, 35), and the footprint's
// inner side never comes nearer to it than 10 cm.
SimWorld micromouseTurning() {
    SimWorld w =
        cruising(10, 10, {50, 20, 0}, (0.3F - 2.0F * 0.04F) / 0.02F, (0.3F + 2.0F * 0.04F) / 0.02F);
    w.wheelRadius = 0.02F;
    w.trackWidth = 0.08F;
    w.timeConstant = 0.001F;
    return onTable(w, 100, 100);
}

// A 1.2 cm square post whose nearest corner is 9.42 cm from the turn's centre, halfway round.
TableElement postInsideTheTurn() {
    const float c = std::cos(-kPi / 4), s = std::sin(-kPi / 4);
    return wall(50 + 8.2F * c, 35 + 8.2F * s, 50 + 9.4F * c, 35 + 9.4F * s, 1.2F);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassingNearAWall,
    testing::Values(
        // 17 cm wide, 18 long, heading 45 degrees past the end of a half-centimetre wall, its
        // left side 2.2 cm from the wall's end.
        NearMiss{"PastAShortWall",
                 onTable(cruising(17, 18, {58.32F, 28.68F, kPi / 4}, 10, 10), 200, 150),
                 wall(75, 61, 75.5F, 61), 110, 2.0},
        // 10 x 10 cm heading 30 degrees over the end of a 1.2 cm thick wall from the border up,
        // 2.7 cm above it.
        NearMiss{"OverTheEndOfAThickWall",
                 onTable(cruising(10, 10, {6.62F, 20.67F, kPi / 6}, 10, 10), 100, 100),
                 wall(18, 0, 18, 18, 1.2F), 60, 2.5},
        NearMiss{"MicromouseTurningPastAPost", micromouseTurning(), postInsideTheTurn(), 39, 0.5}),
    [](const testing::TestParamInfo<NearMiss>& info) { return info.param.name; });

// ---- Wedges: narrow places a robot is driven into ----

struct WedgeCase {
    const char* name;
    SimWorld robot;
    std::vector<TableElement> walls;
    int steps;
};

void PrintTo(const WedgeCase& c, std::ostream* out) { *out << c.name; }

class DrivenIntoAWedge : public testing::TestWithParam<WedgeCase> {};

TEST_P(DrivenIntoAWedge, NeverEndsAStepInAWallOrOffTheTable) {
    const WedgeCase& c = GetParam();
    SimWorld w = c.robot;
    w.table.elements = c.walls;
    SimWorld reference = w;
    const double tolerance = toleranceOf(w);
    ASSERT_LE(trespass(w).inWall, tolerance);
    for (int i = 0; i < c.steps; ++i) {
        w.step(0.02F);
        sim::referenceStep(reference, 0.02F);
        const Trespass t = trespass(w);
        ASSERT_LE(t.inWall, tolerance) << "step " << i << " at (" << w.pose.x << ", " << w.pose.y
                                       << ", " << w.pose.theta << ")";
        ASSERT_LE(t.offTable, tolerance) << "step " << i;
        ASSERT_EQ(w.pose.x, reference.pose.x) << "step " << i;
        ASSERT_EQ(w.pose.y, reference.pose.y) << "step " << i;
        ASSERT_EQ(w.pose.theta, reference.pose.theta) << "step " << i;
    }
    EXPECT_GT(w.wallContacts, 0U);
}

// A 14 x 16 cm robot, pivot 2 cm behind its centre, wedged between a 10 cm block and the table's
// lower border, its wheels turning it into the gap.
SimWorld wedgedRescueRobot() {
    SimWorld w = cruising(14, 16, {93, 8.4F, 3.14F}, 7.5F, 4.2F);
    w.pivotX = -2;
    w.trackWidth = 0.12F;
    w.timeConstant = 0.05F;
    w.viscousFriction = 0.2F;
    w.coulombFriction = 1.0F;
    return onTable(w, 330, 120);
}

// Spinning on the spot in a corridor 12 cm wide, too narrow for its 10 x 20 cm footprint to
// turn in; and in one 23 cm wide, where it can.
SimWorld spinningIn(float corridor) {
    SimWorld w = cruising(10, 20, {100, corridor * 0.5F, 0}, -8, 8);
    return onTable(w, 200, corridor);
}

// Driving and turning into the table's corner, its pivot off the centre both ways.
SimWorld pivotAside() {
    SimWorld w = cruising(12, 18, {40, 40, 0.6F}, 12, 14);
    w.pivotX = -5;
    w.pivotY = 3;
    return onTable(w, 80, 70);
}

SimWorld mecanum(Pose pose, std::array<float, 4> wheels) {
    SimWorld w = corvel::testing::differentialRobot();
    w.driveMode = DriveMode::Mecanum;
    w.bodyWidth = 20;
    w.bodyLength = 24;
    w.pivotX = 3;
    w.pivotY = -4;
    w.pose = pose;
    w.motorCommand = wheels;
    w.wheelSpeed = wheels;
    return onTable(w, 200, 140);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrivenIntoAWedge,
    testing::Values(WedgeCase{"BetweenABlockAndTheBorder",
                              wedgedRescueRobot(),
                              {wall(73, 15, 83, 15, 10)},
                              150},
                    WedgeCase{"IntoAFunnelTooNarrowForIt",
                              onTable(cruising(14, 16, {30, 50, 0}, 12, 12), 200, 100),
                              {wall(10, 20, 150, 48), wall(10, 80, 150, 52)},
                              150},
                    WedgeCase{"SpinningInACorridorTooNarrow", spinningIn(12), {}, 100},
                    WedgeCase{"IntoACornerPivotAside", pivotAside(), {}, 150},
                    // A mecanum robot, pivot off its centre both ways, strafing into a thick wall
                    // while it turns: a strafe along the wall that swings its corners in.
                    WedgeCase{"MecanumStrafingAndTurningIntoAWall",
                              mecanum({100, 80, 0.3F}, {10, -4, -10, 8}),
                              {wall(20, 110, 180, 110, 3)},
                              200},
                    WedgeCase{"MecanumTurningAlongAWall",
                              mecanum({100, 94, 0}, {-6, 6, -6, 6}),
                              {wall(20, 110, 180, 110, 3)},
                              100}),
    [](const testing::TestParamInfo<WedgeCase>& info) { return info.param.name; });

TEST(DrivenIntoAWedge, ACorridorTooNarrowHoldsTheTurnBack) {
    SimWorld narrow = spinningIn(12);
    SimWorld wide = spinningIn(23);
    for (int i = 0; i < 100; ++i) {
        narrow.step(0.02F);
        wide.step(0.02F);
    }
    // 20 |sin| + 10 |cos| <= 12 keeps the heading within 0.1 rad of the corridor; the wide one
    // turns on (and is pushed off its spot by the walls it brushes).
    EXPECT_LT(std::fabs(sim::wrapAngle(narrow.pose.theta)), 0.11F);
    EXPECT_NEAR(narrow.pose.x, 100, 1.0);
    EXPECT_GT(std::fabs(wide.pose.theta - narrow.pose.theta), 0.5F);
}

// ---- Grazing an end: a side overlapping a wall's end by less than a step's travel ----

// A 10 x 10 cm robot drives straight at a wall across its path, its side `over` cm past the
// wall's end. However far a step carries it, it is held at the wall's near face: the least way
// out of the overlap at a step's end runs sideways, along the drive, and must not let it through.
TEST(GrazingAnEnd, IsHeldAtTheWallsFaceWhateverTheStep) {
    struct Case {
        float thickness, over, wheels, dt, heading;
    };
    std::vector<Case> cases;
    for (const float thickness : {0.0F, 1.2F, 6.0F}) {
        for (const float over : {0.2F, 0.5F, 0.9F}) {
            for (const float heading : {0.0F, kPi / 2, kPi}) {
                cases.push_back({thickness, over, 8, 0.05F, heading});
                cases.push_back({thickness, over, 25, 0.02F, heading});
            }
        }
    }
    for (const Case& c : cases) {
        const float dx = std::cos(c.heading), dy = std::sin(c.heading);
        const float sx = -dy, sy = dx;  // the robot's left
        // The wall runs from 30 cm to its right up to the end at (100, 100), across the path.
        SimWorld w = onTable(cruising(10, 10,
                                      {100 - 40 * dx + (5 - c.over) * sx,
                                       100 - 40 * dy + (5 - c.over) * sy, c.heading},
                                      c.wheels, c.wheels),
                             200, 200);
        w.timeConstant = 0.05F;
        w.table.elements = {wall(100 - 30 * sx, 100 - 30 * sy, 100, 100, c.thickness)};
        SimWorld reference = w;
        const double tolerance = toleranceOf(w);
        std::ostringstream what;
        what << "thickness " << c.thickness << ", over " << c.over << ", wheels " << c.wheels
             << ", dt " << c.dt << ", heading " << c.heading;
        SCOPED_TRACE(what.str());
        for (int i = 0; i < 60; ++i) {
            w.step(c.dt);
            sim::referenceStep(reference, c.dt);
            ASSERT_LE(trespass(w).inWall, tolerance) << "step " << i;
            ASSERT_EQ(w.pose.x, reference.pose.x) << "step " << i;
            ASSERT_EQ(w.pose.y, reference.pose.y) << "step " << i;
        }
        const double front = (w.pose.x - 100) * dx + (w.pose.y - 100) * dy + 5;
        EXPECT_NEAR(front, -c.thickness / 2, 0.02);
        EXPECT_NEAR((w.pose.x - 100) * sx + (w.pose.y - 100) * sy, 5 - c.over, 0.02);
        EXPECT_GT(w.wallContacts, 0U);
    }
}

// ---- Random drives in random walled tables ----

struct RandomWorld {
    SimWorld world;
    std::string what;
};

RandomWorld randomWorld(std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    const auto between = [&](float lo, float hi) { return lo + (hi - lo) * unit(random); };
    const auto oneIn = [&](unsigned n) { return random() % n == 0; };

    SimWorld w = corvel::testing::differentialRobot();
    w.driveMode = oneIn(3) ? DriveMode::Mecanum : DriveMode::Differential;
    w.bodyWidth = between(4, 30);
    w.bodyLength = between(4, 30);
    w.pivotX = oneIn(3) ? 0.0F : between(-8, 8);
    w.pivotY = oneIn(3) ? 0.0F : between(-8, 8);
    w.wheelRadius = between(0.015F, 0.05F);
    w.trackWidth = between(0.06F, 0.25F);
    w.wheelbase = between(0.06F, 0.25F);
    w.timeConstant = between(0.0F, 0.2F);
    if (oneIn(4)) {
        w.driveLimits = sim::DriveLimits{between(0, 200), between(0.2F, 1.0F)};
    }
    w.table.width = between(60, 260);
    w.table.height = between(60, 200);
    const float width = w.table.width, height = w.table.height;
    const float robot = std::fmax(w.bodyWidth, w.bodyLength);
    for (int i = static_cast<int>(random() % 12); i > 0; --i) {
        const float x = between(0, width), y = between(0, height), a = between(-kPi, kPi);
        switch (random() % 6) {
            case 0:  // a post
                w.table.elements.push_back(wall(x, y, x + between(0.1F, 2) * std::cos(a),
                                                y + between(0.1F, 2) * std::sin(a),
                                                oneIn(2) ? 0.0F : between(0.2F, 3)));
                break;
            case 1:  // a block
            {
                const float l = between(2, 30);
                w.table.elements.push_back(
                    wall(x, y, x + l * std::cos(a), y + l * std::sin(a), between(2, 15)));
                break;
            }
            case 2:  // a wall parallel to a border, a little narrower or wider a gap than the robot
            {
                const float gap = robot * between(0.5F, 1.3F);
                if (oneIn(2)) {
                    const float yy = oneIn(2) ? gap : height - gap;
                    w.table.elements.push_back(wall(x * 0.5F, yy, x * 0.5F + width * 0.5F, yy,
                                                    oneIn(2) ? 0.0F : between(0.5F, 4)));
                } else {
                    const float xx = oneIn(2) ? gap : width - gap;
                    w.table.elements.push_back(wall(xx, y * 0.5F, xx, y * 0.5F + height * 0.5F,
                                                    oneIn(2) ? 0.0F : between(0.5F, 4)));
                }
                break;
            }
            case 3:  // a funnel: two walls meeting at an acute angle
            {
                const float spread = between(0.1F, 0.8F), l = between(20, 80);
                w.table.elements.push_back(
                    wall(x, y, x + l * std::cos(a + spread), y + l * std::sin(a + spread)));
                w.table.elements.push_back(wall(x, y, x + l * std::cos(a - spread),
                                                y + l * std::sin(a - spread), between(0, 3)));
                break;
            }
            default:  // a wall anywhere
            {
                const float l = between(5, 120);
                w.table.elements.push_back(wall(x, y, x + l * std::cos(a), y + l * std::sin(a),
                                                oneIn(2) ? 0.0F : between(0.5F, 5)));
                break;
            }
        }
    }
    std::ostringstream what;
    what << (w.driveMode == DriveMode::Mecanum ? "mecanum " : "differential ") << w.bodyLength
         << " x " << w.bodyWidth << " pivot (" << w.pivotX << ", " << w.pivotY << ") on " << width
         << " x " << height << " with " << w.table.elements.size() << " walls";
    return {w, what.str()};
}

// A pose where the footprint is clear of every wall and on the table, if one is found.
bool placeClear(SimWorld& w, std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    for (int attempt = 0; attempt < 300; ++attempt) {
        w.pose = {unit(random) * w.table.width, unit(random) * w.table.height,
                  (unit(random) * 2 - 1) * kPi};
        const Trespass t = trespass(w);
        if (t.inWall == 0 && t.offTable == 0) {
            return true;
        }
    }
    return false;
}

TEST(WallsHold, RandomDrivesInRandomWalledTables) {
    std::mt19937 random(20261214);
    std::uniform_real_distribution<float> wheel(-25.0F, 25.0F);
    constexpr float kSteps[] = {0.005F, 0.01F, 0.02F, 0.05F};
    int placed = 0;
    std::uint64_t contacts = 0;
    for (int n = 0; n < 300; ++n) {
        RandomWorld rw = randomWorld(random);
        SimWorld& w = rw.world;
        if (!placeClear(w, random)) {
            continue;
        }
        ++placed;
        SimWorld reference = w;
        const double tolerance = toleranceOf(w);
        const float dt = kSteps[random() % 4];
        for (int i = 0; i < 300; ++i) {
            if (i % 25 == 0) {
                const std::array<float, 4> command{wheel(random), wheel(random), wheel(random),
                                                   wheel(random)};
                w.motorCommand = command;
                reference.motorCommand = command;
            }
            testing::internal::CaptureStderr();  // a runaway's pass-limit warning
            w.step(dt);
            sim::referenceStep(reference, dt);
            testing::internal::GetCapturedStderr();
            const Trespass t = trespass(w);
            ASSERT_LE(t.inWall, tolerance)
                << "world " << n << " (" << rw.what << "), step " << i << " at (" << w.pose.x
                << ", " << w.pose.y << ", " << w.pose.theta << ")";
            ASSERT_LE(t.offTable, tolerance) << "world " << n << " (" << rw.what << "), step " << i;
            ASSERT_EQ(w.pose.x, reference.pose.x) << "world " << n << ", step " << i;
            ASSERT_EQ(w.pose.y, reference.pose.y) << "world " << n << ", step " << i;
            ASSERT_EQ(w.pose.theta, reference.pose.theta) << "world " << n << ", step " << i;
        }
        contacts += w.wallContacts;
    }
    EXPECT_GT(placed, 250);
    EXPECT_GT(contacts, 10000U);  // the drives do meet the walls, often
}

}  // namespace

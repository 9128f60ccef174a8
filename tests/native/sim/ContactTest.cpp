// Whether the footprint touches an obstacle segment, and which way it gets out: worked cases, and
// thousands of random footprints and segments against an exact reference in double precision
// that decides overlap by segment intersection and point-in-polygon, not by separating axes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FootprintGeometry.hpp"
#include "SimWorlds.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"

using corvel::hal::sim::boxSegmentContact;
using corvel::hal::sim::buildObstacles;
using corvel::hal::sim::Contact;
using corvel::hal::sim::OrientedBox;
using corvel::hal::sim::Pose;
using corvel::hal::sim::robotBox;
using corvel::hal::sim::SimWorld;
using corvel::hal::sim::TableElement;
using corvel::hal::sim::TableGeometry;
using corvel::testing::footprint;
using corvel::testing::insideQuad;
using corvel::testing::Point;
using corvel::testing::Quad;
using corvel::testing::quadsMeet;
using corvel::testing::segmentMeetsQuad;
using corvel::testing::shortestWayOut;
using corvel::testing::squareRobot;
using corvel::testing::wall;

namespace {

constexpr float kPi = 3.1415927F;

Point first(const TableElement& s) { return {s.x1, s.y1}; }
Point second(const TableElement& s) { return {s.x2, s.y2}; }

// The segment's two axes alone, as the footprint was once tested: where the new test takes the
// segment's normal it must give just this.
struct TwoAxes {
    bool hit;
    float normalX, normalY, depth;
};

TwoAxes segmentAxesOnly(const OrientedBox& box, const TableElement& s) {
    const float ex = s.x2 - s.x1, ey = s.y2 - s.y1;
    const float len = std::sqrt(ey * ey + ex * ex);
    const float tx = ex * (1.0F / len), ty = ey * (1.0F / len);
    const float nx = -ty, ny = tx;
    const float fx = box.centerX - s.x1, fy = box.centerY - s.y1;
    const float rN = std::fabs(nx * box.axisVX + ny * box.axisVY) * box.halfWidth +
                     std::fabs(nx * box.axisUX + ny * box.axisUY) * box.halfLength;
    const float d = fx * nx + fy * ny;
    return {true, d >= 0 ? nx : -nx, d >= 0 ? ny : -ny, rN - std::fabs(d)};
}

// ---- Worked cases ----

TEST(RobotBox, CentreSitsWhereASensorMountedAtTheOriginSits) {
    // Body (-4, -3) from the pose's point facing +y: table (+3, -4).
    SimWorld world = squareRobot(10);
    world.bodyLength = 20;
    world.pivotX = 4;
    world.pivotY = 3;
    const auto box = robotBox({100, 50, kPi / 2}, world);
    EXPECT_NEAR(box.centerX, 103.0F, 1e-5);
    EXPECT_NEAR(box.centerY, 46.0F, 1e-5);
    EXPECT_NEAR(box.axisUX, 0.0F, 1e-6);
    EXPECT_NEAR(box.axisUY, 1.0F, 1e-6);
    EXPECT_EQ(box.halfLength, 10.0F);
    EXPECT_EQ(box.halfWidth, 5.0F);
    for (const float pivotY : {-7.0F, 0.0F, 2.5F}) {
        for (const float theta : {0.0F, 0.7F, -2.0F}) {
            world.pivotY = pivotY;
            const Pose pose{20, 30, theta};
            const Pose mount =
                corvel::hal::sim::composePose(pose, 0 - world.pivotX, 0 - world.pivotY, 0);
            const auto centred = robotBox(pose, world);
            EXPECT_NEAR(centred.centerX, mount.x, 1e-5) << pivotY << " " << theta;
            EXPECT_NEAR(centred.centerY, mount.y, 1e-5) << pivotY << " " << theta;
        }
    }
}

struct ContactCase {
    const char* name;
    Pose pose;
    TableElement segment;
    bool hit;
    float normalX = 0, normalY = 0, depth = 0;
    bool onSide = false;
};

class BoxSegmentContact : public testing::TestWithParam<ContactCase> {};

TEST_P(BoxSegmentContact, TouchesExactlyWhereTheyOverlap) {
    const auto& c = GetParam();
    const auto contact = boxSegmentContact(c.pose, squareRobot(10), c.segment);
    ASSERT_EQ(contact.hit, c.hit);
    if (c.hit) {
        EXPECT_NEAR(contact.normalX, c.normalX, 1e-6);
        EXPECT_NEAR(contact.normalY, c.normalY, 1e-6);
        EXPECT_NEAR(contact.depth, c.depth, 1e-5);
        EXPECT_EQ(contact.onSide, c.onSide);
        EXPECT_NEAR(contact.tangentX * contact.normalX + contact.tangentY * contact.normalY, 0,
                    1e-6);
        EXPECT_EQ(contact.segment.x1, c.segment.x1);
        EXPECT_EQ(contact.segment.y2, c.segment.y2);
    }
}

// The square robot of side 10 against the wall y = 50 from x = 0 to 200, and short walls.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxSegmentContact,
    testing::Values(
        ContactCase{"OverlapFromBelow", {100, 46, 0}, wall(0, 50, 200, 50), true, 0, -1, 1},
        ContactCase{"OverlapFromAbove", {100, 54, 0}, wall(0, 50, 200, 50), true, 0, 1, 1},
        ContactCase{"NormalFollowsTheCentreNotTheDirection",
                    {100, 46, 0},
                    wall(200, 50, 0, 50),
                    true,
                    0,
                    -1,
                    1},
        ContactCase{"JustTouchingIsNoContact", {100, 45, 0}, wall(0, 50, 200, 50), false},
        ContactCase{"WhollyBeforeTheFirstEndPoint", {-6, 48, 0}, wall(0, 50, 200, 50), false},
        ContactCase{"WhollyBeyondTheSecondEndPoint", {206, 48, 0}, wall(0, 50, 200, 50), false},
        ContactCase{"ZeroLengthSegment", {100, 50, 0}, wall(100, 50, 100, 50), false},
        ContactCase{
            "CentreOnTheLineTakesTheNormalAsIs", {100, 50, 0}, wall(0, 50, 200, 50), true, 0, 1, 5},
        ContactCase{"RotatedBoxReachesFurther",
                    {100, 44, kPi / 4},
                    wall(0, 50, 200, 50),
                    true,
                    0,
                    -1,
                    1.0710678F},
        // The end (200, 50) lies 2 cm inside the box's left side: out that way, not 3 cm down.
        ContactCase{"EndPointInsideTheBoxPushesAcrossItsSide",
                    {203, 48, 0},
                    wall(0, 50, 200, 50),
                    true,
                    1,
                    0,
                    2,
                    true},
        ContactCase{
            "SideExactlyAtTheEndPointIsNoContact", {205, 48, 0}, wall(0, 50, 200, 50), false},
        // Turned 45 degrees beside the end of a wall along y = 50: the wall's line crosses the
        // box, and the box reaches past the end along the wall, yet the box's back side clears
        // the end by 0.5 cm.
        ContactCase{"BesideAnEndASideSeparates",
                    {200 + 5.5F * 0.70710678F, 50 + 5.5F * 0.70710678F, kPi / 4},
                    wall(0, 50, 200, 50),
                    false},
        // A 0.5 cm post across the box's front, 1.5 cm inside it: pushed back along the heading,
        // not 4 cm sideways across the post's line.
        ContactCase{
            "PostInTheFront", {96, 52, 0}, wall(99.5F, 51, 100, 51), true, -1, 0, 1.5F, true},
        // A side flush with a short wall: the segment's normal decides, as along a long one.
        ContactCase{"FlushWithAShortWall", {100, 46, 0}, wall(99, 50, 101, 50), true, 0, -1, 1}),
    [](const testing::TestParamInfo<ContactCase>& info) { return info.param.name; });

// ---- Random footprints and segments against the reference ----

struct RandomCase {
    SimWorld world;
    Pose pose;
    TableElement segment;
};

std::string describe(const RandomCase& c) {
    std::ostringstream out;
    out.precision(9);
    out << "footprint " << c.world.bodyLength << " x " << c.world.bodyWidth << " pivot ("
        << c.world.pivotX << ", " << c.world.pivotY << ") at (" << c.pose.x << ", " << c.pose.y
        << ", " << c.pose.theta << "), segment (" << c.segment.x1 << ", " << c.segment.y1
        << ") to (" << c.segment.x2 << ", " << c.segment.y2 << ")";
    return out.str();
}

RandomCase randomCase(std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    const auto between = [&](float lo, float hi) { return lo + (hi - lo) * unit(random); };
    RandomCase c;
    c.world.bodyLength = between(0.5F, 30.0F);
    c.world.bodyWidth = between(0.5F, 30.0F);
    c.world.pivotX = random() % 3 == 0 ? 0.0F : between(-10.0F, 10.0F);
    c.world.pivotY = random() % 3 == 0 ? 0.0F : between(-10.0F, 10.0F);
    c.pose = {between(-20.0F, 20.0F), between(-20.0F, 20.0F), between(-kPi, kPi)};
    if (random() % 4 == 0) {
        c.pose.theta = static_cast<float>(random() % 4) * (kPi / 2) - kPi;  // square to the axes
    }
    const float length = random() % 3 == 0 ? between(0.05F, 3.0F) : between(3.0F, 80.0F);
    float direction = between(-kPi, kPi);
    if (random() % 4 == 0) {  // along or across the footprint
        direction = c.pose.theta + static_cast<float>(random() % 4) * (kPi / 2);
    }
    const float x1 = c.pose.x + between(-25.0F, 25.0F), y1 = c.pose.y + between(-25.0F, 25.0F);
    c.segment = wall(x1, y1, x1 + length * std::cos(direction), y1 + length * std::sin(direction));
    return c;
}

TEST(BoxSegmentContactAgainstTheReference, RandomFootprintsAndSegments) {
    std::mt19937 random(271828);
    constexpr double kBand = 1e-3;  // overlaps this close to touching are not judged
    int judged = 0, hits = 0, onSides = 0;
    for (int i = 0; i < 40000; ++i) {
        const RandomCase c = randomCase(random);
        const Contact contact = boxSegmentContact(c.pose, c.world, c.segment);
        const Point a = first(c.segment), b = second(c.segment);
        const bool mustHit = segmentMeetsQuad(a, b, footprint(c.pose, c.world, -kBand));
        const bool mustMiss = !segmentMeetsQuad(a, b, footprint(c.pose, c.world, kBand));
        if (mustHit == mustMiss) {
            continue;  // within the band of touching
        }
        ++judged;
        ASSERT_EQ(contact.hit, mustHit) << describe(c);
        if (!contact.hit) {
            continue;
        }
        ++hits;
        onSides += contact.onSide ? 1 : 0;
        // The way out is a unit vector, and moving that far along it separates the two...
        ASSERT_NEAR(std::hypot(contact.normalX, contact.normalY), 1.0, 1e-5) << describe(c);
        Pose out = c.pose;
        out.x += contact.normalX * (contact.depth + 3e-3F);
        out.y += contact.normalY * (contact.depth + 3e-3F);
        ASSERT_FALSE(segmentMeetsQuad(a, b, footprint(out, c.world, kBand))) << describe(c);
        // ...by no more than the shortest way out, but for the preference for the segment's
        // normal where a side of the box would be at most 1e-3 cm shorter.
        const double shortest = shortestWayOut(footprint(c.pose, c.world, 0), a, b);
        ASSERT_GE(contact.depth, shortest - 1e-4) << describe(c);
        ASSERT_LE(contact.depth, shortest + 1e-3 + 1e-4) << describe(c);
        // Where the segment's normal is the way out, the result is the segment's axes' alone.
        if (!contact.onSide) {
            const TwoAxes old = segmentAxesOnly(robotBox(c.pose, c.world), c.segment);
            ASSERT_EQ(contact.normalX, old.normalX) << describe(c);
            ASSERT_EQ(contact.normalY, old.normalY) << describe(c);
            ASSERT_EQ(contact.depth, old.depth) << describe(c);
        }
    }
    // The draw covers every kind of answer, not only misses.
    EXPECT_GT(judged, 35000);
    EXPECT_GT(hits, 4000);
    EXPECT_GT(onSides, 1000) << judged << " judged, " << hits << " hits";
}

// A thick wall is four edges: the footprint touches one of them exactly where it overlaps the
// wall's rectangle (a footprint wholly inside a wall cannot get there, and is not drawn).
TEST(BoxSegmentContactAgainstTheReference, RandomFootprintsAndThickWalls) {
    std::mt19937 random(314159);
    std::uniform_real_distribution<float> thickness(0.01F, 12.0F);
    constexpr double kBand = 1e-3;
    int judged = 0, hits = 0;
    for (int i = 0; i < 20000; ++i) {
        RandomCase c = randomCase(random);
        c.segment.width = thickness(random);
        const std::vector<TableElement> edges = buildObstacles(TableGeometry{0, 0, {c.segment}});
        ASSERT_EQ(edges.size(), 4U);
        const Quad wallQuad{first(edges[0]), first(edges[3]), first(edges[2]), first(edges[1])};
        const Quad body = footprint(c.pose, c.world, 0);
        if (insideQuad(body[0], wallQuad) && insideQuad(body[1], wallQuad) &&
            insideQuad(body[2], wallQuad) && insideQuad(body[3], wallQuad)) {
            continue;
        }
        const bool mustHit = quadsMeet(footprint(c.pose, c.world, -kBand), wallQuad);
        const bool mustMiss = !quadsMeet(footprint(c.pose, c.world, kBand), wallQuad);
        if (mustHit == mustMiss) {
            continue;
        }
        ++judged;
        bool hit = false;
        for (const auto& edge : edges) {
            hit = hit || boxSegmentContact(c.pose, c.world, edge).hit;
        }
        ASSERT_EQ(hit, mustHit) << describe(c) << ", " << c.segment.width << " cm thick";
        hits += hit ? 1 : 0;
    }
    EXPECT_GT(judged, 15000);
    EXPECT_GT(hits, 3000) << judged << " judged, " << hits << " hits";
}

}  // namespace

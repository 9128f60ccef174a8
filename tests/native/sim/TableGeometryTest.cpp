#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SimWorlds.hpp"
#include "corvel/hal/sim/SimSensor.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"

using corvel::hal::sim::buildObstacles;
using corvel::hal::sim::castRay;
using corvel::hal::sim::distanceToRaw;
using corvel::hal::sim::ElementKind;
using corvel::hal::sim::isOnLine;
using corvel::hal::sim::lineEdgeDistance;
using corvel::hal::sim::TableElement;
using corvel::hal::sim::TableGeometry;
using corvel::testing::line;
using corvel::testing::wall;

namespace {

// Segments compared end point by end point, kind and width included.
std::vector<std::vector<float>> asRows(const std::vector<TableElement>& segments) {
    std::vector<std::vector<float>> rows;
    for (const auto& s : segments) {
        rows.push_back({static_cast<float>(s.kind), s.x1, s.y1, s.x2, s.y2, s.width});
    }
    return rows;
}

constexpr float W = static_cast<float>(ElementKind::Wall);

struct CurveCase {
    float distance;
    int raw;  // truncated, as a sensor reads it
};

class DistanceCurve : public testing::TestWithParam<CurveCase> {};

TEST_P(DistanceCurve, Range80) {
    EXPECT_EQ(static_cast<int>(distanceToRaw(GetParam().distance, 80.0F)), GetParam().raw)
        << GetParam().distance << " cm";
}

INSTANTIATE_TEST_SUITE_P(
    Distances, DistanceCurve,
    testing::Values(CurveCase{0.0F, 0}, CurveCase{1.0F, 242}, CurveCase{2.0F, 485},
                    CurveCase{3.0F, 727}, CurveCase{5.0F, 727}, CurveCase{10.0F, 727},
                    CurveCase{10.0001F, 634}, CurveCase{11.0F, 610}, CurveCase{15.0F, 519},
                    CurveCase{20.0F, 421}, CurveCase{25.0F, 341}, CurveCase{30.0F, 279},
                    CurveCase{40.0F, 208}, CurveCase{44.9F, 199}, CurveCase{45.0F, 188},
                    CurveCase{79.99F, 188}, CurveCase{80.0F, 275}, CurveCase{500.0F, 275}));

TEST(DistanceCurveRange, TheRangeTestComesFirst) {
    EXPECT_EQ(distanceToRaw(35.0F, 30.0F), 275.0F);
    EXPECT_EQ(static_cast<int>(distanceToRaw(20.0F, 30.0F)), 421);
}

TEST(BuildObstacles, WallThicknessDecidesBetweenOneSegmentAndARectangle) {
    TableGeometry table;
    table.elements = {wall(0, 0, 10, 0, 0.005F),  line(0, 5, 10, 5, 2.0F),
                      wall(10, 10, 10, 50, 2.0F), wall(3, 3, 3, 3, 4.0F),
                      wall(1, 1, 2, 2, -1.0F),    wall(1, 1, 2, 2, NAN)};
    const auto obstacles = buildObstacles(table);
    EXPECT_EQ(asRows(obstacles), (std::vector<std::vector<float>>{
                                     {W, 0, 0, 10, 0, 0},  // thinner than 0.01: itself
                                     // thickness 2 from (10,10) to (10,50): A-B, B-C, C-D, D-A
                                     {W, 9, 10, 9, 50, 0},
                                     {W, 9, 50, 11, 50, 0},
                                     {W, 11, 50, 11, 10, 0},
                                     {W, 11, 10, 9, 10, 0},
                                     {W, 3, 3, 3, 3, 0},  // zero length: thickness dropped
                                     {W, 1, 1, 2, 2, 0},  // negative thickness counts as 0
                                     {W, 1, 1, 2, 2, 0},  // so does NaN
                                 }));
}

TEST(BuildObstacles, ThicknessOfOneHundredthGivesFourEdges) {
    TableGeometry table;
    table.elements = {wall(0, 0, 10, 0, 0.01F)};
    EXPECT_EQ(buildObstacles(table).size(), 4U);
}

TEST(BuildObstacles, BordersFollowTheWallsInOrderOnlyForAPositiveTable) {
    TableGeometry table{200.0F, 100.0F, {wall(50, 0, 50, 40)}};
    EXPECT_EQ(asRows(buildObstacles(table)), (std::vector<std::vector<float>>{
                                                 {W, 50, 0, 50, 40, 0},
                                                 {W, 0, 0, 200, 0, 0},
                                                 {W, 200, 0, 200, 100, 0},
                                                 {W, 200, 100, 0, 100, 0},
                                                 {W, 0, 100, 0, 0, 0},
                                             }));
    for (const auto& [width, height] : {std::pair{0.0F, 100.0F}, std::pair{200.0F, -1.0F}}) {
        table.width = width;
        table.height = height;
        EXPECT_EQ(asRows(buildObstacles(table)),
                  (std::vector<std::vector<float>>{{W, 50, 0, 50, 40, 0}}));
    }
}

struct RayCase {
    const char* name;
    float ox, oy, angle, range;
    std::vector<TableElement> segments;
    float expected;
};

class CastRay : public testing::TestWithParam<RayCase> {};

TEST_P(CastRay, NearestSegmentWithinRange) {
    const auto& c = GetParam();
    EXPECT_NEAR(castRay(c.ox, c.oy, c.angle, c.range, c.segments), c.expected, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Rays, CastRay,
    testing::Values(
        RayCase{"NothingInRange", 0, 0, 0, 80, {}, 80},
        RayCase{"Straight", 0, 0, 0, 80, {wall(30, -5, 30, 5)}, 30},
        RayCase{"NearestOfTwoWhateverTheOrder",
                0,
                0,
                0,
                80,
                {wall(50, -5, 50, 5), wall(20, -5, 20, 5)},
                20},
        RayCase{"BeyondRange", 0, 0, 0, 25, {wall(30, -5, 30, 5)}, 25},
        RayCase{"ExactlyAtRange", 0, 0, 0, 30, {wall(30, -5, 30, 5)}, 30},
        RayCase{"Behind", 0, 0, 0, 80, {wall(-30, -5, -30, 5)}, 80},
        RayCase{"ParallelSkipped", 0, 0, 0, 80, {wall(10, 0, 60, 0)}, 80},
        RayCase{"PastTheEndPoint", 0, 0, 0, 80, {wall(30, 1, 30, 5)}, 80},
        RayCase{"EndPointIncluded", 0, 0, 0, 80, {wall(30, 0, 30, 5)}, 30},
        RayCase{"SecondEndPointIncluded", 0, 0, 0, 80, {wall(30, -5, 30, 0)}, 30},
        RayCase{"TableBorderAt150", 50, 50, 0, 200, {wall(200, 0, 200, 100)}, 150},
        RayCase{"AngleIsNotWrapped", 0, 0, 4.0F * 3.1415927F, 80, {wall(30, -5, 30, 5)}, 30},
        RayCase{"Diagonal", 0, 0, 3.1415927F / 4, 80, {wall(10, -50, 10, 50)}, 14.142136F}),
    [](const testing::TestParamInfo<RayCase>& info) { return info.param.name; });

struct LineCase {
    float x, y;
    bool on;
};

class IsOnLine : public testing::TestWithParam<LineCase> {};

TEST_P(IsOnLine, AtLeastOnePointFiveCentimetresWideAndRoundAtTheEnds) {
    TableGeometry table{200, 100, {wall(0, 10, 100, 10), line(0, 10, 100, 10, 1.0F)}};
    EXPECT_EQ(isOnLine(table, GetParam().x, GetParam().y), GetParam().on)
        << GetParam().x << ", " << GetParam().y;
}

INSTANTIATE_TEST_SUITE_P(Points, IsOnLine,
                         testing::Values(LineCase{50, 10, true}, LineCase{50, 10.75F, true},
                                         LineCase{50, 9.25F, true}, LineCase{50, 10.8F, false},
                                         LineCase{100.5F, 10, true}, LineCase{101, 10, false},
                                         LineCase{-0.5F, 10, true}, LineCase{-1, 10, false}));

TEST(IsOnLineShapes, WideLinesZeroLengthLinesAndWalls) {
    TableGeometry wide{200, 100, {line(0, 0, 0, 100, 6.0F)}};
    EXPECT_TRUE(isOnLine(wide, 2.9F, 50));
    EXPECT_FALSE(isOnLine(wide, 3.1F, 50));

    TableGeometry dot{200, 100, {line(20, 20, 20, 20, 0.0F)}};
    EXPECT_TRUE(isOnLine(dot, 20.7F, 20));
    EXPECT_FALSE(isOnLine(dot, 20.8F, 20));

    TableGeometry wallsOnly{200, 100, {wall(0, 10, 100, 10, 4.0F)}};
    EXPECT_FALSE(isOnLine(wallsOnly, 50, 10));
}

struct EdgeCase {
    const char* name;
    float x, y;
    float distance;  // cm to the nearest tape edge, negative on a tape
};

class LineEdgeDistance : public testing::TestWithParam<EdgeCase> {};

// A 1 cm line along y = 10 (counted as 1.5 cm wide) and a 4 cm line along x = 150.
TEST_P(LineEdgeDistance, SignedDistanceToTheNearestTapeEdge) {
    TableGeometry table{
        200, 100, {line(0, 10, 100, 10, 1.0F), line(150, 0, 150, 100, 4.0F), wall(0, 50, 200, 50)}};
    EXPECT_FLOAT_EQ(lineEdgeDistance(table, GetParam().x, GetParam().y), GetParam().distance);
}

INSTANTIATE_TEST_SUITE_P(
    Points, LineEdgeDistance,
    testing::Values(EdgeCase{"OnTheCentreLine", 50, 10, -0.75F},
                    EdgeCase{"OnTheEdge", 50, 10.75F, 0.0F},
                    EdgeCase{"OffToTheLeft", 50, 13, 2.25F},
                    EdgeCase{"PastTheRoundEnd", 103, 14, 4.25F},  // 5 cm from the end point
                    EdgeCase{"WiderLineIsNearer", 147, 10, 1.0F},
                    EdgeCase{"InsideTheWiderLine", 151, 10, -1.0F},
                    EdgeCase{"WallsAreNotTape", 120, 50, 28.0F}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

TEST(LineEdgeDistanceShapes, OnALineExactlyWhereItIsZeroOrLess) {
    const TableGeometry none{200, 100, {wall(0, 10, 100, 10)}};
    EXPECT_EQ(lineEdgeDistance(none, 5, 10), INFINITY);
    const TableGeometry table{
        200,
        100,
        {line(0, 10, 100, 10, 1.0F), line(20, 0, 70, 40, 3.0F), line(60, 60, 60, 60, 0.0F)}};
    for (float x = -2.0F; x < 105.0F; x += 0.37F) {
        for (float y = -2.0F; y < 65.0F; y += 0.29F) {
            ASSERT_EQ(lineEdgeDistance(table, x, y) <= 0.0F, isOnLine(table, x, y))
                << x << ", " << y;
        }
    }
}

}  // namespace

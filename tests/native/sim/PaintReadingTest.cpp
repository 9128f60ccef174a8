// What a line sensor reads of coloured paint: colours and filters, the painting order, arcs and
// polygons, spots (over few shapes and over many), dark_reads_high, and the imperfections on the
// colour path; and a plain table read exactly as before paint had colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "corvel/hal/sim/ImperfectionState.hpp"
#include "corvel/hal/sim/Scene.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "sim/IndexedMotion.hpp"
#include "sim/Paint.hpp"
#include "sim/PaintIndex.hpp"

namespace sim = corvel::hal::sim;
using sim::Colour;
using sim::ColourFilter;
using sim::ElementKind;
using sim::PaintedArc;
using sim::PaintedArea;
using sim::SimSensor;
using sim::SimWorld;
using sim::TableGeometry;

namespace {

constexpr float kPi = 3.14159265F;
constexpr Colour kGreenTape{0.1F, 0.45F, 0.15F};
constexpr Colour kSilver{1.5F, 1.5F, 1.5F};
constexpr Colour kGrey{0.5F, 0.5F, 0.5F};

sim::TableElement line(float x1, float y1, float x2, float y2, float width,
                       Colour colour = sim::kBlack) {
    sim::TableElement e{ElementKind::Line, x1, y1, x2, y2, width};
    e.colour = colour;
    return e;
}

PaintedArea rectangle(float x1, float y1, float x2, float y2, Colour colour = sim::kBlack) {
    return {{{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}, colour};
}

SimSensor sensorWith(ColourFilter filter = ColourFilter::None, float spot = 0.0F,
                     bool darkReadsHigh = false) {
    SimSensor sensor;
    sensor.filter = filter;
    sensor.spot = spot;
    sensor.darkReadsHigh = darkReadsHigh;
    return sensor;
}

// The reading of `sensor` at (x, y) on `table`, through the world's index; checked against the
// straightforward reference on the way.
int readAt(const TableGeometry& table, const SimSensor& sensor, float x, float y) {
    SimWorld world;
    world.table = table;
    world.sensors[0] = sensor;
    world.pose = {x, y, 0.3F};
    const auto fast = world.readAnalog(0);
    EXPECT_EQ(fast, sim::referenceReadAnalog(world, 0)) << "at (" << x << ", " << y << ")";
    return fast ? *fast : -1;
}

TableGeometry tableOf(std::vector<PaintedArea> areas, std::vector<sim::TableElement> lines = {},
                      std::vector<PaintedArc> arcs = {}, Colour colour = sim::kWhite) {
    TableGeometry table{200, 100, std::move(lines)};
    table.areas = std::move(areas);
    table.arcs = std::move(arcs);
    table.colour = colour;
    return table;
}

struct ReadingCase {
    const char* name;
    TableGeometry table;
    SimSensor sensor;
    float x;
    float y;
    int raw;
};

void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.name; }

class PaintReading : public testing::TestWithParam<ReadingCase> {};

TEST_P(PaintReading, ReadsTheColourItSees) {
    const auto& c = GetParam();
    EXPECT_EQ(readAt(c.table, c.sensor, c.x, c.y), c.raw);
}

const TableGeometry kGreenSquare = tableOf({rectangle(50, 20, 90, 60, kGreenTape)});
// An arc of radius 30 about (100, 50), 2 cm wide, a quarter counter-clockwise from angle 0.
const PaintedArc kQuarter{100, 50, 30, 0, kPi / 2, 2};
// A concave arrow head: its notch reaches down from (50, 80) / (40, 80) to (45, 72).
const PaintedArea kArrow{{{40, 70}, {50, 70}, {50, 80}, {45, 72}, {40, 80}}, sim::kBlack};

INSTANTIATE_TEST_SUITE_P(
    Cases, PaintReading,
    testing::Values(
        // Colours and filters: 1023 x the reflectance, truncated; the mean without a filter.
        ReadingCase{"WhiteTable", kGreenSquare, sensorWith(), 20, 20, 1023},
        ReadingCase{"GreenMean", kGreenSquare, sensorWith(), 70, 40, 238},  // 0.2333 x 1023
        ReadingCase{"GreenThroughRed", kGreenSquare, sensorWith(ColourFilter::Red), 70, 40, 102},
        ReadingCase{"GreenThroughGreen", kGreenSquare, sensorWith(ColourFilter::Green), 70, 40,
                    460},
        ReadingCase{"GreenThroughBlue", kGreenSquare, sensorWith(ColourFilter::Blue), 70, 40, 153},
        ReadingCase{"GreyTable", tableOf({}, {}, {}, kGrey), sensorWith(), 10, 10, 511},
        ReadingCase{"SilverIsClamped", tableOf({rectangle(0, 0, 10, 10, kSilver)}), sensorWith(), 5,
                    5, 1023},
        ReadingCase{"SilverThroughAFilter", tableOf({rectangle(0, 0, 10, 10, {0.2F, 1.2F, 0.9F})}),
                    sensorWith(ColourFilter::Green), 5, 5, 1023},
        ReadingCase{"GreyLineOnAWhiteTable", tableOf({}, {line(0, 50, 200, 50, 2, kGrey)}),
                    sensorWith(), 100, 50, 511},
        ReadingCase{"WhiteLineOnABlackTable",
                    tableOf({}, {line(0, 50, 200, 50, 2, sim::kWhite)}, {}, sim::kBlack),
                    sensorWith(), 100, 50.9F, 1023},
        // dark_reads_high: 1023 minus the reading.
        ReadingCase{"DarkReadsHighOnWhite", kGreenSquare, sensorWith(ColourFilter::None, 0, true),
                    20, 20, 0},
        ReadingCase{"DarkReadsHighOnGreen", kGreenSquare, sensorWith(ColourFilter::None, 0, true),
                    70, 40, 785},
        ReadingCase{"DarkReadsHighOnSilver", tableOf({rectangle(0, 0, 10, 10, kSilver)}),
                    sensorWith(ColourFilter::None, 0, true), 5, 5, 0},
        ReadingCase{"DarkReadsHighOnABlackLine", tableOf({}, {line(0, 50, 200, 50, 2)}),
                    sensorWith(ColourFilter::None, 0, true), 100, 50, 1023},
        // Painting order: areas in order, then lines, then arcs, each over what is under it.
        ReadingCase{"LaterAreaCoversEarlier",
                    tableOf({rectangle(0, 0, 50, 50), rectangle(20, 20, 40, 40, kGrey)}),
                    sensorWith(), 30, 30, 511},
        ReadingCase{"EarlierAreaShowsAroundLater",
                    tableOf({rectangle(0, 0, 50, 50), rectangle(20, 20, 40, 40, kGrey)}),
                    sensorWith(), 10, 30, 0},
        ReadingCase{"LineOverArea",
                    tableOf({rectangle(0, 0, 50, 50)}, {line(0, 25, 50, 25, 2, sim::kWhite)}),
                    sensorWith(), 10, 25, 1023},
        ReadingCase{"LaterLineOverEarlier",
                    tableOf({}, {line(0, 25, 50, 25, 2, kGrey), line(10, 0, 10, 50, 2)}),
                    sensorWith(), 10, 25, 0},
        ReadingCase{"ArcOverLine",
                    tableOf({}, {line(130, 0, 130, 100, 4)}, {{100, 50, 30, 0, kPi, 2, kGrey}}),
                    sensorWith(), 130, 50, 511},
        ReadingCase{"ArcOverAreaListedFirst",
                    tableOf({rectangle(120, 40, 140, 60, sim::kWhite)}, {},
                            {{100, 50, 30, 0, kPi, 2, kGrey}}, sim::kBlack),
                    sensorWith(), 130, 50.5F, 511},
        // Arcs: the band about the circle over the sweep, ends cut square along the radius.
        ReadingCase{"ArcMiddle", tableOf({}, {}, {kQuarter}), sensorWith(), 100 + 21.213203F,
                    50 + 21.213203F, 0},
        ReadingCase{"ArcInnerEdgeIncluded", tableOf({}, {}, {kQuarter}), sensorWith(), 100, 79, 0},
        ReadingCase{"ArcOutsideItsBand", tableOf({}, {}, {kQuarter}), sensorWith(), 100, 81.1F,
                    1023},
        ReadingCase{"ArcInsideItsCircle", tableOf({}, {}, {kQuarter}), sensorWith(), 115, 60, 1023},
        ReadingCase{"ArcStartOnItsEnd", tableOf({}, {}, {kQuarter}), sensorWith(), 130.9F, 50, 0},
        ReadingCase{"ArcSquareEndNotRound", tableOf({}, {}, {kQuarter}), sensorWith(), 130, 49.8F,
                    1023},
        ReadingCase{"ArcBeyondItsSweep", tableOf({}, {}, {kQuarter}), sensorWith(), 70, 50, 1023},
        ReadingCase{"ArcClockwise", tableOf({}, {}, {{100, 50, 30, kPi / 2, -kPi / 2, 2}}),
                    sensorWith(), 130, 50, 0},
        ReadingCase{"ArcClockwiseNotTheOtherWay",
                    tableOf({}, {}, {{100, 50, 30, kPi / 2, -kPi / 2, 2}}), sensorWith(), 70, 50,
                    1023},
        ReadingCase{"ArcSweepAcrossMinusPi", tableOf({}, {}, {{100, 50, 30, 3, 3.5F, 2}}),
                    sensorWith(), 70, 50, 0},
        ReadingCase{"WholeRing", tableOf({}, {}, {{100, 50, 30, 1, 1 + 2 * kPi + 0.01F, 2}}),
                    sensorWith(), 70, 50, 0},
        ReadingCase{"ArcAtLeastOneAndAHalfWide", tableOf({}, {}, {{100, 50, 30, 0, kPi, 0.1F}}),
                    sensorWith(), 100, 80.7F, 0},
        ReadingCase{"ArcWiderThanItsRadius", tableOf({}, {}, {{100, 50, 5, 0, kPi / 2, 20}}),
                    sensorWith(), 101, 51, 0},
        ReadingCase{"ArcWiderThanItsRadiusKeepsItsSweep",
                    tableOf({}, {}, {{100, 50, 5, 0, kPi / 2, 20}}), sensorWith(), 99, 51, 1023},
        // Polygons: concave, edges and corners included.
        ReadingCase{"ConcaveInside", tableOf({kArrow}), sensorWith(), 42, 73, 0},
        ReadingCase{"ConcaveNotch", tableOf({kArrow}), sensorWith(), 45, 76, 1023},
        ReadingCase{"OnAnEdge", tableOf({kArrow}), sensorWith(), 45, 70, 0},
        ReadingCase{"OnTheNotchCorner", tableOf({kArrow}), sensorWith(), 45, 72, 0},
        ReadingCase{"OnAnOuterCorner", tableOf({kArrow}), sensorWith(), 50, 80, 0},
        ReadingCase{"JustOutside", tableOf({kArrow}), sensorWith(), 50.01F, 75, 1023},
        // Spots: the disc's average, each shape by how much of the disc it covers.
        ReadingCase{"SpotOnAnEdgeReadsHalf", tableOf({rectangle(100, 0, 150, 100)}),
                    sensorWith(ColourFilter::None, 2), 100, 50, 511},
        ReadingCase{"SpotJustClearOfAnEdge", tableOf({rectangle(100, 0, 150, 100)}),
                    sensorWith(ColourFilter::None, 2), 99, 50, 1023},
        ReadingCase{"SpotJustInside", tableOf({rectangle(100, 0, 150, 100)}),
                    sensorWith(ColourFilter::None, 2), 101, 50, 0},
        // A quarter of the radius in: the segment beyond a chord at 0.25 is 0.3425 of the disc.
        ReadingCase{"SpotPartlyOver", tableOf({rectangle(100, 0, 150, 100)}),
                    sensorWith(ColourFilter::None, 2), 99.75F, 50, 672},
        ReadingCase{"SpotOnGreenThroughGreen", kGreenSquare, sensorWith(ColourFilter::Green, 4), 50,
                    40, 741},
        ReadingCase{"SpotOnALineEdge", tableOf({}, {line(0, 50, 200, 50, 4)}),
                    sensorWith(ColourFilter::None, 1), 100, 52, 511},
        ReadingCase{"SpotOnAnArcEdge", tableOf({}, {}, {kQuarter}),
                    sensorWith(ColourFilter::None, 1), 100 + 21.92031F, 50 + 21.92031F, 511},
        // A spot wider than the tape sees white past its far edge as well: a 4 cm spot on a
        // 1.5 cm line sees the strip |u| <= 0.375 of its radius, 0.466 of the disc.
        ReadingCase{"SpotWiderThanALine", tableOf({}, {line(0, 50, 200, 50, 1.5F)}),
                    sensorWith(ColourFilter::None, 4), 100, 50, 546},
        // The same across an arc's band: 2 cm wide under a 5 cm spot, 0.495 of the disc.
        ReadingCase{"SpotWiderThanAnArc", tableOf({}, {}, {kQuarter}),
                    sensorWith(ColourFilter::None, 5), 100 + 21.213203F, 50 + 21.213203F, 516},
        ReadingCase{"SpotOnEdgeDarkReadsHigh", tableOf({rectangle(100, 0, 150, 100)}),
                    sensorWith(ColourFilter::None, 2, true), 100, 50, 512}),
    [](const auto& info) { return std::string(info.param.name); });

// A 4 cm spot where corners, ends or two edges fall inside it: the share of the disc each shape
// covers there, against the exact share (by fine numerical integration), within 1.5 % of full
// scale. Black paint on a white table, so the reading is 1023 x (1 - share).
struct CornerCase {
    const char* name;
    TableGeometry table;
    float x;
    float y;
    float exact;
};

class SpotAtCorners : public testing::TestWithParam<CornerCase> {};

TEST_P(SpotAtCorners, ReadsTheShareTheDiscReallyCovers) {
    const auto& c = GetParam();
    EXPECT_NEAR(readAt(c.table, sensorWith(ColourFilter::None, 4), c.x, c.y), c.exact, 15.0F);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpotAtCorners,
    testing::Values(
        CornerCase{"OnASquaresCorner", tableOf({rectangle(20, 20, 40, 40)}), 20, 20, 767.1F},
        CornerCase{"OffACornerOnItsDiagonal", tableOf({rectangle(20, 20, 40, 40)}), 19.2929F,
                   19.2929F, 952.0F},
        CornerCase{"OnALinesEnd", tableOf({}, {line(60, 30, 90, 30, 1.5F)}), 60, 30, 712.5F},
        CornerCase{"AtTheTipOfALinesRoundEnd", tableOf({}, {line(60, 30, 90, 30, 1.5F)}), 59.25F,
                   30, 804.2F},
        CornerCase{"OverAnAreaNarrowerThanTheSpot", tableOf({rectangle(50, 0, 51, 100)}), 50.5F, 50,
                   700.5F}),
    [](const auto& info) { return std::string(info.param.name); });

// A spot that many shapes come into reads the share of its disc each colour covers, as the mean
// of its 256 points, whatever the number of shapes. Black on white: the expected reading is
// 1023 x the white share, found by fine numerical integration; the 256 points are within 2 % of
// full scale over paint as fine as this. Laid on shape by shape, each partial cover over the
// last, these would read some 100 and 30 too bright. A spot on one colour reads it exactly.
struct ManyCase {
    const char* name;
    TableGeometry table;
    SimSensor sensor;
    float x;
    float y;
    float exact;
    float tolerance = 20.5F;
};

void PrintTo(const ManyCase& c, std::ostream* out) { *out << c.name; }

class SpotOverManyShapes : public testing::TestWithParam<ManyCase> {};

TEST_P(SpotOverManyShapes, ReadsTheShareEachColourCovers) {
    const auto& c = GetParam();
    EXPECT_NEAR(readAt(c.table, c.sensor, c.x, c.y), c.exact, c.tolerance);
}

// Black squares of 0.5 cm on the black cells of a checkerboard from (80, 30) to (120, 70).
TableGeometry checkerboard() {
    std::vector<PaintedArea> squares;
    for (int i = 0; i < 80; ++i) {
        for (int j = i % 2; j < 80; j += 2) {
            const float x = 80.0F + 0.5F * static_cast<float>(i);
            const float y = 30.0F + 0.5F * static_cast<float>(j);
            squares.push_back(rectangle(x, y, x + 0.5F, y + 0.5F));
        }
    }
    return tableOf(std::move(squares));
}

// Halftone: black squares of 0.2 cm every 0.4 cm from (96, 46) to (104, 54), a quarter black.
TableGeometry halftone() {
    std::vector<PaintedArea> dots;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            const float x = 96.0F + 0.4F * static_cast<float>(i);
            const float y = 46.0F + 0.4F * static_cast<float>(j);
            dots.push_back(rectangle(x, y, x + 0.2F, y + 0.2F));
        }
    }
    return tableOf(std::move(dots));
}

// Twenty layers of paint over one square, the last green: the spot sees the last alone, through
// a green filter 1023 x 0.45, exactly.
TableGeometry layers() {
    std::vector<PaintedArea> squares;
    for (int i = 0; i < 20; ++i) {
        squares.push_back(rectangle(80, 30, 120, 70, i == 19 ? kGreenTape : kGrey));
    }
    return tableOf(std::move(squares));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpotOverManyShapes,
    testing::Values(ManyCase{"FineCheckerboard", checkerboard(), sensorWith(ColourFilter::None, 4),
                             100.1F, 50.2F, 520.2F},
                    ManyCase{"Halftone", halftone(), sensorWith(ColourFilter::None, 2), 100.05F,
                             50.05F, 757.6F},
                    ManyCase{"LayersOfPaint", layers(), sensorWith(ColourFilter::Green, 4), 100, 50,
                             460.0F, 0.0F}),
    [](const auto& info) { return std::string(info.param.name); });

// The example fields read by spots of the examples' sizes, everywhere on them, read shape by
// shape as they always have: few shapes ever come into such a spot.
TEST(PaintReading, ExampleFieldsReadShapeByShapeUnderTodaysSpots) {
    for (const char* name : {"rescue-line.json", "rescue-line-realistic.json"}) {
        const sim::Scene scene =
            sim::loadScene(std::string(CORVEL_SOURCE_DIR "/examples/scenes/") + name);
        const TableGeometry& table = scene.world.table;
        sim::PaintIndex index;
        index.rebuild(table);
        for (const float spot : {0.5F, 1.0F}) {
            const sim::Sampling sampling{spot * 0.5F, 0.0F};
            for (float x = -1.0F; x <= table.width + 1.0F; x += 0.25F) {
                for (float y = -1.0F; y <= table.height + 1.0F; y += 0.25F) {
                    Colour shapeByShape = table.colour;
                    for (const sim::PaintShape& shape : index.shapes()) {
                        sim::paintOver(shapeByShape, sim::paintColour(table, shape),
                                       sim::paintCover(table, shape, x, y, sampling));
                    }
                    const Colour seen = index.seenColour(x, y, sampling);
                    ASSERT_TRUE(seen.red == shapeByShape.red && seen.green == shapeByShape.green &&
                                seen.blue == shapeByShape.blue)
                        << name << ", " << spot << " cm spot at (" << x << ", " << y << ")";
                }
            }
        }
    }
}

// An area covers a point where its signed distance is 0 or less: the quicker test of a point
// (what sampled spots make hundreds of) agrees with it everywhere, on the outline and its corners
// too. Polygons and points on a half-centimetre grid, so that many points lie exactly on edges,
// and points anywhere.
TEST(PaintReading, AnAreaCoversAPointWhereItsSignedDistanceIsNotAbove0) {
    std::mt19937 random(20271213);
    std::uniform_int_distribution<int> step(0, 16);
    std::uniform_real_distribution<float> anywhere(-1.0F, 9.0F);
    for (int polygon = 0; polygon < 300; ++polygon) {
        PaintedArea area;
        const int corners = 3 + polygon % 6;
        for (int i = 0; i < corners; ++i) {
            area.points.push_back(
                {0.5F * static_cast<float>(step(random)), 0.5F * static_cast<float>(step(random))});
        }
        const TableGeometry table = tableOf({area});
        const sim::PaintShape shape{sim::PaintKind::Area, 0};
        for (int i = 0; i < 400; ++i) {
            const bool onGrid = i % 2 == 0;
            const float x =
                onGrid ? 0.25F * static_cast<float>(step(random) * 2 - 8) : anywhere(random);
            const float y =
                onGrid ? 0.25F * static_cast<float>(step(random) * 2 - 8) : anywhere(random);
            const float expected = sim::paintEdgeDistance(table, shape, x, y) <= 0.0F ? 1.0F : 0.0F;
            ASSERT_EQ(sim::paintCover(table, shape, x, y, sim::Sampling{}), expected)
                << "polygon " << polygon << " at (" << x << ", " << y << ")";
        }
    }
}

// A seeded world whose line sensor sits at (x, y), with `imperfect` declared.
SimWorld imperfectWorld(const TableGeometry& table, const SimSensor& sensor, float x, float y,
                        const sim::Imperfections& imperfect) {
    SimWorld world;
    world.table = table;
    world.sensors[0] = sensor;
    world.pose = {x, y, 0};
    world.imperfections = imperfect;
    sim::seedImperfections(world, 7);
    return world;
}

// The imperfections on the colour path: the edge band ramps each shape's cover where there is
// no spot; noise and flips apply to the final reading.
TEST(PaintReading, ImperfectionsApplyToColouredPaint) {
    const TableGeometry table = tableOf({rectangle(100, 0, 150, 100, kGreenTape)});
    sim::Imperfections band;
    band.lineEdgeBand = 1.0F;
    const auto read = [&](const SimSensor& sensor, float x, const sim::Imperfections& i) {
        const SimWorld world = imperfectWorld(table, sensor, x, 50, i);
        const auto fast = world.readAnalog(0);
        EXPECT_EQ(fast, sim::referenceReadAnalog(world, 0));
        return fast ? *fast : -1;
    };
    // On the edge the green covers half: (1 + 0.2333) / 2 of white.
    EXPECT_EQ(read(sensorWith(), 100, band), 630);
    EXPECT_EQ(read(sensorWith(), 99.5F, band), 1023);   // half a band outside: none of it
    EXPECT_EQ(read(sensorWith(), 100.5F, band), 238);   // half a band inside: all of it
    EXPECT_EQ(read(sensorWith(), 100.25F, band), 434);  // three quarters
    // A spot sees the edge for itself: the band does not ramp it again.
    EXPECT_EQ(read(sensorWith(ColourFilter::None, 4), 100.5F, band), 507);

    sim::Imperfections flipped = band;
    flipped.lineFlip = 1.0F;                               // every step flips
    EXPECT_EQ(read(sensorWith(), 100.25F, flipped), 588);  // 1023 - 434.5, truncated
    EXPECT_EQ(read(sensorWith(ColourFilter::None, 0, true), 100.25F, flipped), 435);

    sim::Imperfections noisy;
    noisy.lineNoise = 40.0F;
    const SimWorld world = imperfectWorld(table, sensorWith(ColourFilter::Green), 120, 50, noisy);
    std::vector<int> readings;
    SimWorld stepping = world;
    for (int step = 0; step < 8; ++step) {
        const auto fast = stepping.readAnalog(0);
        ASSERT_EQ(fast, sim::referenceReadAnalog(stepping, 0));
        readings.push_back(*fast);
        stepping.step(0.01F);
    }
    // Around 460, differing from step to step.
    EXPECT_NE(std::count(readings.begin(), readings.end(), readings[0]), 8);
    for (const int r : readings) {
        EXPECT_NEAR(r, 460, 200);
    }
}

// A plain table (white, black lines only) read by a plain sensor gives exactly the readings of
// a table without colours: 0 on a line and 1023 elsewhere, the edge band ramping the nearest
// line's edge as (distance + band / 2) / band; and the index reads as the reference.
TEST(PaintReading, APlainTableReadsAsBeforeColours) {
    TableGeometry table{200, 100, {line(20, 30, 180, 30, 2), line(100, 0, 100, 100, 0.4F)}};
    table.elements.push_back({ElementKind::Wall, 0, 60, 200, 60, 4});
    sim::Imperfections band;
    band.lineEdgeBand = 0.8F;
    for (float x = 95.0F; x <= 105.0F; x += 0.0625F) {
        for (const float y : {29.0F, 30.9F, 31.1F, 50.0F, 60.0F}) {
            SimWorld perfect;
            perfect.table = table;
            perfect.sensors[0] = sensorWith();
            perfect.pose = {x, y, 0};
            const bool on = sim::isOnLine(table, x, y);
            ASSERT_EQ(perfect.readAnalog(0), on ? 0 : 1023) << x << ", " << y;
            ASSERT_EQ(perfect.readAnalog(0), sim::referenceReadAnalog(perfect, 0));

            const SimWorld imperfect = imperfectWorld(table, sensorWith(), x, y, band);
            const float across = (sim::lineEdgeDistance(table, x, y) + 0.4F) / 0.8F;
            const float ramp = across < 0.0F ? 0.0F : (across > 1.0F ? 1.0F : across);
            ASSERT_EQ(imperfect.readAnalog(0), static_cast<std::uint16_t>(1023.0F * ramp))
                << x << ", " << y;
            ASSERT_EQ(imperfect.readAnalog(0), sim::referenceReadAnalog(imperfect, 0));
        }
    }
}

// The same plain table read through a spot, a filter or dark_reads_high reads colours: half on
// a line's edge.
TEST(PaintReading, ASensorWithOpticsReadsAPlainTableAsColour) {
    const TableGeometry table{200, 100, {line(20, 30, 180, 30, 2)}};
    EXPECT_EQ(readAt(table, sensorWith(ColourFilter::None, 1), 100, 31), 511);
    EXPECT_EQ(readAt(table, sensorWith(ColourFilter::Red), 100, 30.5F), 0);
    EXPECT_EQ(readAt(table, sensorWith(ColourFilter::None, 0, true), 100, 30.5F), 1023);
    EXPECT_EQ(readAt(table, sensorWith(ColourFilter::None, 0, true), 100, 40), 0);
}

}  // namespace

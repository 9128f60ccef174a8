// The paint keys of scene files: the table's and lines' colours, painted areas and arcs, and a
// line sensor's filter, spot and dark_reads_high; what the loader refuses and what dumpScene
// writes back.

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "SceneText.hpp"
#include "corvel/hal/sim/Scene.hpp"

namespace sim = corvel::hal::sim;
using sim::ColourFilter;
using sim::dumpScene;
using sim::parseScene;
using sim::Scene;
using sim::SceneError;

namespace {

using corvel::testing::errorOf;
using corvel::testing::replaced;

// A valid scene; each bad case below changes one thing in it.
const std::string kPainted = R"({
  "robot": {
    "width_cm": 16, "length_cm": 20, "wheel_radius_m": 0.03, "track_width_m": 0.14,
    "drive_mode": "differential", "time_constant_s": 0.1,
    "start_pose": {"x_cm": 50, "y_cm": 50, "theta_rad": 0},
    "sensors": {
      "0": {"kind": "distance", "range_cm": 80},
      "1": {"kind": "line", "filter": "green", "spot_cm": 0.8},
      "2": {"kind": "line", "dark_reads_high": true, "filter": "blue"},
      "3": {"kind": "line"}
    }
  },
  "table": {
    "width_cm": 200, "height_cm": 100, "colour": [0.9, 0.95, 1.0],
    "lines": [{"from_cm": [10, 50], "to_cm": [190, 50], "width_cm": 2},
              {"from_cm": [100, 0], "to_cm": [100, 100], "width_cm": 1.9, "colour": [1.5, 1.5, 1.5]}],
    "walls": [{"from_cm": [0, 80], "to_cm": [40, 80]}],
    "areas": [{"points_cm": [[20, 20], [60, 20], [40, 30], [60, 40], [20, 40]],
               "colour": [0.1, 0.45, 0.15]},
              {"from_cm": [150, 90], "to_cm": [120, 60]}],
    "arcs": [{"centre_cm": [100, 50], "radius_cm": 30, "from_rad": 0, "to_rad": 3.1415927,
              "width_cm": 2.5, "colour": [0.05, 0.05, 0.05]},
             {"centre_cm": [150, 20], "radius_cm": 10.5, "from_rad": 1, "to_rad": -2,
              "width_cm": 0}]
  }
})";

void expectColour(const sim::Colour& colour, float red, float green, float blue) {
    EXPECT_EQ(colour.red, red);
    EXPECT_EQ(colour.green, green);
    EXPECT_EQ(colour.blue, blue);
}

TEST(PaintSceneFile, ReadsEveryPaintKey) {
    const Scene scene = parseScene(kPainted);
    const auto& table = scene.world.table;
    expectColour(table.colour, 0.9F, 0.95F, 1.0F);
    ASSERT_EQ(table.elements.size(), 3U);
    expectColour(table.elements[0].colour, 0.0F, 0.0F, 0.0F);  // black unless given
    expectColour(table.elements[1].colour, 1.5F, 1.5F, 1.5F);

    ASSERT_EQ(table.areas.size(), 2U);
    using Corners = std::vector<std::array<float, 2>>;
    EXPECT_EQ(table.areas[0].points, (Corners{{20, 20}, {60, 20}, {40, 30}, {60, 40}, {20, 40}}));
    expectColour(table.areas[0].colour, 0.1F, 0.45F, 0.15F);
    // A rectangle is its four corners, from the first corner given round the others.
    EXPECT_EQ(table.areas[1].points, (Corners{{150, 90}, {120, 90}, {120, 60}, {150, 60}}));
    expectColour(table.areas[1].colour, 0.0F, 0.0F, 0.0F);

    ASSERT_EQ(table.arcs.size(), 2U);
    const auto& arc = table.arcs[0];
    EXPECT_EQ(arc.centreX, 100.0F);
    EXPECT_EQ(arc.centreY, 50.0F);
    EXPECT_EQ(arc.radius, 30.0F);
    EXPECT_EQ(arc.fromRad, 0.0F);
    EXPECT_EQ(arc.toRad, 3.1415927F);
    EXPECT_EQ(arc.width, 2.5F);
    expectColour(arc.colour, 0.05F, 0.05F, 0.05F);
    EXPECT_EQ(table.arcs[1].toRad, -2.0F);  // clockwise: the loader keeps the angles as given
    expectColour(table.arcs[1].colour, 0.0F, 0.0F, 0.0F);

    const auto& sensors = scene.world.sensors;
    EXPECT_EQ(sensors.at(1).filter, ColourFilter::Green);
    EXPECT_EQ(sensors.at(1).spot, 0.8F);
    EXPECT_FALSE(sensors.at(1).darkReadsHigh);
    EXPECT_EQ(sensors.at(2).filter, ColourFilter::Blue);
    EXPECT_TRUE(sensors.at(2).darkReadsHigh);
    EXPECT_EQ(sensors.at(3).filter, ColourFilter::None);
    EXPECT_EQ(sensors.at(3).spot, 0.0F);
    EXPECT_FALSE(sensors.at(3).darkReadsHigh);
}

TEST(PaintSceneFile, WrittenBackItReadsTheSame) {
    const Scene scene = parseScene(kPainted);
    const std::string written = dumpScene(scene);
    const Scene reread = parseScene(written, "written.json");
    EXPECT_EQ(dumpScene(reread), written);
    const auto& a = scene.world.table;
    const auto& b = reread.world.table;
    expectColour(b.colour, a.colour.red, a.colour.green, a.colour.blue);
    ASSERT_EQ(b.elements.size(), a.elements.size());
    for (std::size_t i = 0; i < a.elements.size(); ++i) {
        const auto& c = a.elements[i].colour;
        expectColour(b.elements[i].colour, c.red, c.green, c.blue);
    }
    ASSERT_EQ(b.areas.size(), a.areas.size());
    for (std::size_t i = 0; i < a.areas.size(); ++i) {
        EXPECT_EQ(b.areas[i].points, a.areas[i].points);
        const auto& c = a.areas[i].colour;
        expectColour(b.areas[i].colour, c.red, c.green, c.blue);
    }
    ASSERT_EQ(b.arcs.size(), a.arcs.size());
    for (std::size_t i = 0; i < a.arcs.size(); ++i) {
        EXPECT_EQ(b.arcs[i].centreY, a.arcs[i].centreY);
        EXPECT_EQ(b.arcs[i].radius, a.arcs[i].radius);
        EXPECT_EQ(b.arcs[i].fromRad, a.arcs[i].fromRad);
        EXPECT_EQ(b.arcs[i].toRad, a.arcs[i].toRad);
        EXPECT_EQ(b.arcs[i].width, a.arcs[i].width);
        EXPECT_EQ(b.arcs[i].colour.green, a.arcs[i].colour.green);
    }
    for (const auto& [port, sensor] : scene.world.sensors) {
        EXPECT_EQ(reread.world.sensors.at(port).filter, sensor.filter) << port;
        EXPECT_EQ(reread.world.sensors.at(port).spot, sensor.spot) << port;
        EXPECT_EQ(reread.world.sensors.at(port).darkReadsHigh, sensor.darkReadsHigh) << port;
    }
}

// A scene that gives none of the paint keys, or gives each its default, is written without
// them: exactly as before paint existed.
TEST(PaintSceneFile, DefaultsAreNotWritten) {
    const std::string plain = R"({
      "robot": {
        "width_cm": 16, "length_cm": 20, "wheel_radius_m": 0.03, "track_width_m": 0.14,
        "drive_mode": "differential", "time_constant_s": 0.1,
        "start_pose": {"x_cm": 50, "y_cm": 50, "theta_rad": 0},
        "sensors": {"1": {"kind": "line"SENSOR}, "2": {"kind": "distance", "range_cm": 9}}
      },
      "table": {"width_cm": 200, "height_cm": 100TABLE,
                "lines": [{"from_cm": [10, 50], "to_cm": [190, 50], "width_cm": 2LINE}]}
    })";
    const std::string bare =
        replaced(replaced(replaced(plain, "SENSOR", ""), "TABLE", ""), "LINE", "");
    const std::string defaults =
        replaced(replaced(replaced(plain, "SENSOR", R"(, "spot_cm": 0, "dark_reads_high": false)"),
                          "TABLE", R"(, "colour": [1, 1, 1], "areas": [], "arcs": [])"),
                 "LINE", R"(, "colour": [0, 0, 0])");
    const std::string written = dumpScene(parseScene(bare));
    EXPECT_EQ(dumpScene(parseScene(defaults)), written);
    for (const char* key : {"colour", "areas", "arcs", "filter", "spot_cm", "dark_reads_high"}) {
        EXPECT_EQ(written.find(key), std::string::npos) << key;
    }
}

TEST(PaintSceneFile, SpotsUpToTheWidestAreAccepted) {
    const Scene scene = parseScene(replaced(kPainted, R"("spot_cm": 0.8)", R"("spot_cm": 30)"));
    EXPECT_EQ(scene.world.sensors.at(1).spot, 30.0F);
}

TEST(PaintSceneFile, ColoursAcceptEveryReflectanceUpToTheBrightest) {
    const Scene scene = parseScene(replaced(kPainted, "[0.9, 0.95, 1.0]", "[0, 1.5, 1e-30]"));
    expectColour(scene.world.table.colour, 0.0F, 1.5F, 1e-30F);
}

struct BadCase {
    const char* name;
    std::string from;  // replaced in kPainted ...
    std::string to;    // ... by this
    std::string message;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class BadPaint : public testing::TestWithParam<BadCase> {};

TEST_P(BadPaint, IsRefusedWithTheKeyPathAndReason) {
    const auto& c = GetParam();
    EXPECT_EQ(errorOf(replaced(kPainted, c.from, c.to)), c.message);
}

const std::string kFirstArea = R"([[20, 20], [60, 20], [40, 30], [60, 40], [20, 40]])";
const std::string kColourWords = ": 1 is white paper, more than 1 a reflective tape";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPaint,
    testing::Values(
        BadCase{"ColourOfTwo", "[0.9, 0.95, 1.0]", "[0.9, 0.95]",
                "bad.json: table.colour: a colour is [red, green, blue], three reflectances from "
                "0 to 1.5 (got 2 entries)"},
        BadCase{"ColourOfFour", "[1.5, 1.5, 1.5]", "[1, 1, 1, 1]",
                "bad.json: table.lines.1.colour: a colour is [red, green, blue], three "
                "reflectances from 0 to 1.5 (got 4 entries)"},
        BadCase{"ColourNotAList", "[0.1, 0.45, 0.15]", R"("green")",
                "bad.json: table.areas.0.colour: expected an array, got a string"},
        BadCase{"BrighterThanSilver", "[0.1, 0.45, 0.15]", "[0.1, 1.5000001, 0.15]",
                "bad.json: table.areas.0.colour: green must be from 0 to 1.5 (got 1.5000001)" +
                    kColourWords},
        BadCase{
            "NegativeBlue", "[0.05, 0.05, 0.05]", "[0.05, 0.05, -0.01]",
            "bad.json: table.arcs.0.colour: blue must be from 0 to 1.5 (got -0.01)" + kColourWords},
        BadCase{"ChannelNotANumber", "[0.9, 0.95, 1.0]", R"([null, 1, 1])",
                "bad.json: table.colour.0: expected a number, got null"},
        BadCase{
            "WallColour", R"("to_cm": [40, 80]})", R"("to_cm": [40, 80], "colour": [0, 0, 0]})",
            "bad.json: table.walls.0.colour: unknown key (known keys here: from_cm, thickness_cm, "
            "to_cm)"},
        BadCase{"TwoCorners", kFirstArea, "[[20, 20], [60, 20]]",
                "bad.json: table.areas.0.points_cm: a polygon needs at least 3 corners (got 2)"},
        BadCase{"CornerNotAPoint", kFirstArea, "[[20, 20], [60, 20], [40]]",
                "bad.json: table.areas.0.points_cm.2: expected 2 entries, got 1"},
        BadCase{"CornerOffTheBounds", kFirstArea, "[[20, 20], [60, 2e6], [40, 30]]",
                "bad.json: table.areas.0.points_cm.1.1: must be from -1000000 to 1000000 (got "
                "2000000)"},
        BadCase{"Bowtie", kFirstArea, "[[0, 0], [10, 10], [10, 0], [0, 10]]",
                "bad.json: table.areas.0.points_cm: edges 0 and 2 cross (edge i runs from corner "
                "i to the next, the last back to corner 0): an area's outline may meet itself "
                "only at the corners that neighbouring edges share"},
        // Corner 3 lies on edge 0: the outline touches itself.
        BadCase{"CornerOnAnEdge", kFirstArea, "[[0, 0], [10, 0], [10, 10], [5, 0], [0, 10]]",
                "bad.json: table.areas.0.points_cm: edges 0 and 3 cross (edge i runs from corner "
                "i to the next, the last back to corner 0): an area's outline may meet itself "
                "only at the corners that neighbouring edges share"},
        // All on one line: the outline runs out and back over itself.
        BadCase{"NoArea", kFirstArea, "[[0, 0], [10, 0], [5, 0]]",
                "bad.json: table.areas.0.points_cm: the corners all lie on one line: the area "
                "has no inside"},
        BadCase{"NoAreaSlanted", kFirstArea, "[[40, 5], [45, 10], [50, 15], [42, 7]]",
                "bad.json: table.areas.0.points_cm: the corners all lie on one line: the area "
                "has no inside"},
        // The outline turns back on itself at corner 2, and so touches edge 1 at corner 3.
        BadCase{"FoldsBackAtACorner", kFirstArea, "[[0, 0], [10, 0], [10, 10], [10, 5]]",
                "bad.json: table.areas.0.points_cm: edges 1 and 3 cross (edge i runs from corner "
                "i to the next, the last back to corner 0): an area's outline may meet itself "
                "only at the corners that neighbouring edges share"},
        BadCase{"RepeatedCorner", kFirstArea, "[[0, 0], [10, 0], [10, 0], [0, 10]]",
                "bad.json: table.areas.0.points_cm: corners 1 and 2 are the same point (10, 0): "
                "give each corner once"},
        BadCase{"LastCornerIsTheFirst", kFirstArea, "[[0, 0], [10, 0], [0, 10], [0, 0]]",
                "bad.json: table.areas.0.points_cm: corners 0 and 3 are the same point (0, 0): "
                "give each corner once"},
        BadCase{"PolygonAndRectangle", kFirstArea, kFirstArea + R"(, "to_cm": [1, 1])",
                "bad.json: table.areas.0.to_cm: an area is either a polygon (points_cm) or a "
                "rectangle (from_cm and to_cm), not both"},
        BadCase{"NeitherPolygonNorRectangle", R"({"points_cm": )" + kFirstArea + ",", R"({)",
                "bad.json: table.areas.0: an area needs \"points_cm\" (its corners) or "
                "\"from_cm\" and \"to_cm\" (two opposite corners of a rectangle)"},
        BadCase{"RectangleWithoutItsSecondCorner", R"("to_cm": [120, 60])",
                R"("colour": [0, 0, 0])", "bad.json: table.areas.1.to_cm: missing required key"},
        BadCase{"FlatRectangle", R"("to_cm": [120, 60])", R"("to_cm": [120, 90])",
                "bad.json: table.areas.1: a rectangle needs an area: from_cm and to_cm must "
                "differ in x and in y"},
        BadCase{"AreasNotAList", R"("areas": [{"points_cm": )" + kFirstArea + R"(,
               "colour": [0.1, 0.45, 0.15]},
              {"from_cm": [150, 90], "to_cm": [120, 60]}])",
                R"("areas": {"from_cm": [150, 90], "to_cm": [120, 60]})",
                "bad.json: table.areas: expected an array, got an object"},
        BadCase{"ZeroRadius", R"("radius_cm": 30)", R"("radius_cm": 0)",
                "bad.json: table.arcs.0.radius_cm: must be more than 0 (got 0): an arc needs a "
                "circle; paint a short line for a round dot"},
        BadCase{"NegativeRadius", R"("radius_cm": 30)", R"("radius_cm": -3)",
                "bad.json: table.arcs.0.radius_cm: must be more than 0 (got -3): an arc needs a "
                "circle; paint a short line for a round dot"},
        BadCase{"ArcWithoutWidth", R"(,
              "width_cm": 0})",
                "}", "bad.json: table.arcs.1.width_cm: missing required key"},
        BadCase{"ArcAngleBeyondItsBound", R"("to_rad": -2)", R"("to_rad": -1001)",
                "bad.json: table.arcs.1.to_rad: must be from -1000 to 1000 (got -1001)"},
        BadCase{"ArcMisspelt", R"("centre_cm": [150, 20])", R"("center_cm": [150, 20])",
                "bad.json: table.arcs.1.center_cm: unknown key (did you mean 'centre_cm'?)"},
        BadCase{"UnknownFilter", R"("filter": "green")", R"("filter": "yellow")",
                "bad.json: robot.sensors.1.filter: must be \"red\" or \"green\" or \"blue\" (got "
                "\"yellow\")"},
        BadCase{"NegativeSpot", R"("spot_cm": 0.8)", R"("spot_cm": -0.8)",
                "bad.json: robot.sensors.1.spot_cm: must not be negative (got -0.8)"},
        BadCase{"SpotWiderThanAnySensorSees", R"("spot_cm": 0.8)", R"("spot_cm": 30.5)",
                "bad.json: robot.sensors.1.spot_cm: must be at most 30 (got 30.5): the diameter, "
                "in cm, of the patch a line sensor reads, which is 2 cm or less for a reflectance "
                "sensor"},
        BadCase{"DarkReadsHighNotABoolean", R"("dark_reads_high": true)", R"("dark_reads_high": 1)",
                "bad.json: robot.sensors.2.dark_reads_high: expected true or false, got a number"},
        BadCase{"FilterOnADistanceSensor", R"("range_cm": 80})",
                R"("range_cm": 80, "filter": "red"})",
                "bad.json: robot.sensors.0.filter: only line sensors have this key"},
        BadCase{"SpotOnADistanceSensor", R"("range_cm": 80})", R"("range_cm": 80, "spot_cm": 1})",
                "bad.json: robot.sensors.0.spot_cm: only line sensors have this key"},
        BadCase{"DarkReadsHighOnADistanceSensor", R"("range_cm": 80})",
                R"("range_cm": 80, "dark_reads_high": false})",
                "bad.json: robot.sensors.0.dark_reads_high: only line sensors have this key"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several mistakes in the paint are each reported once, in the order of the document.
TEST(PaintSceneFile, EveryMistakeInThePaintIsReportedInOrder) {
    std::string text = replaced(kPainted, "[0.9, 0.95, 1.0]", "[2, 0, 0]");
    text = replaced(text, kFirstArea, "[[0, 0], [10, 10], [10, 0], [0, 10]]");
    text = replaced(text, R"("radius_cm": 10.5)", R"("radius_cm": 0)");
    text = replaced(text, R"("spot_cm": 0.8)", R"("spot_cm": "wide")");
    EXPECT_EQ(errorOf(text),
              "bad.json: robot.sensors.1.spot_cm: expected a number, got a string\n"
              "bad.json: table.colour: red must be from 0 to 1.5 (got 2)" +
                  kColourWords +
                  "\n"
                  "bad.json: table.areas.0.points_cm: edges 0 and 2 cross (edge i runs from "
                  "corner i to the next, the last back to corner 0): an area's outline may meet "
                  "itself only at the corners that neighbouring edges share\n"
                  "bad.json: table.arcs.1.radius_cm: must be more than 0 (got 0): an arc needs a "
                  "circle; paint a short line for a round dot");
}

// Under a sensor kind the loader does not know, the optics are checked for mistakes of their
// own, and not reported as misplaced.
TEST(PaintSceneFile, UnknownSensorKindStillChecksItsOptics) {
    const std::string text = replaced(kPainted, R"("kind": "line", "filter": "green")",
                                      R"("kind": "lne", "filter": "teal")");
    EXPECT_EQ(errorOf(text),
              "bad.json: robot.sensors.1.kind: must be \"line\" or \"distance\" (got \"lne\")\n"
              "bad.json: robot.sensors.1.filter: must be \"red\" or \"green\" or \"blue\" (got "
              "\"teal\")");
}

// Concave outlines, and outlines whose neighbouring edges run straight on through a corner,
// are simple.
TEST(PaintSceneFile, ConcaveAndStraightThroughOutlinesAreAccepted) {
    for (const char* outline : {
             "[[0, 0], [10, 0], [10, 10], [5, 2], [0, 10]]",  // an arrow head
             "[[0, 0], [5, 0], [10, 0], [10, 10], [0, 10]]",  // corner 1 on a straight
             "[[0, 0], [30, 0], [30, 30], [20, 30], [20, 10], [10, 10], [10, 30], [0, 30]]",
             "[[-1e6, -1e6], [1e6, -1e6], [-1e6, 1e6]]",  // as far as positions go
         }) {
        const Scene scene = parseScene(replaced(kPainted, kFirstArea, outline));
        EXPECT_GE(scene.world.table.areas[0].points.size(), 3U) << outline;
    }
}

}  // namespace

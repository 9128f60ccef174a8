#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ScenePreview.hpp"
#include "corvel/hal/sim/Scene.hpp"

using corvel::hal::sim::parseScene;
using corvel::hal::sim::Scene;

namespace {

// The number written right after the first `marker` at or after `from` in `text`.
double numberAfter(const std::string& text, const std::string& marker, std::size_t from) {
    const std::size_t at = text.find(marker, from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << marker << " after " << from;
        return 0.0;
    }
    return std::stod(text.substr(at + marker.size(), 32));
}

// A 100 x 50 cm table with a wall at x = 70 and a line along y = 25; the robot starts on the
// line facing the wall, its distance sensor 5 cm ahead of the pose point (35 cm from the wall),
// a line sensor under it, and a sensor on port 7 that analog reads never reach.
Scene previewScene(const std::string& label = "front", const std::string& range = "80") {
    return parseScene(R"({
      "name": "preview",
      "robot": {"width_cm": 10, "length_cm": 10, "wheel_radius_m": 0.03,
                "track_width_m": 0.2, "drive_mode": "differential",
                "time_constant_s": 0.05, "start_pose": {"x_cm": 30, "y_cm": 25, "theta_rad": 0},
                "sensors": {"0": {"kind": "distance", "range_cm": )" +
                          range + R"(, "mount_x_cm": 5,
                                  "label": ")" +
                          label + R"("},
                            "2": {"kind": "line"},
                            "7": {"kind": "line"}}},
      "table": {"width_cm": 100, "height_cm": 50,
                "walls": [{"from_cm": [70, 0], "to_cm": [70, 50]}],
                "lines": [{"from_cm": [0, 25], "to_cm": [100, 25], "width_cm": 2}]}
    })",
                      "preview.json");
}

std::string svg(const Scene& scene) {
    std::ostringstream out;
    corvel::tools::writeSceneSvg(out, scene, "preview");
    return out.str();
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

TEST(ScenePreview, DrawsTheGridTheRobotAtItsStartAndWhatEachSensorReadsThere) {
    const std::string picture = svg(previewScene());
    // 900 px for 100 cm: the first round step at least 40 px apart is 5 cm (45 px), so 21
    // lines across and 11 up, each with its coordinate.
    EXPECT_EQ(count(picture, "<line class=\"grid\""), 21U + 11U);
    EXPECT_EQ(count(picture, "class=\"grid-label\""), 21U + 11U);
    for (const char* label : {">0<", ">5<", ">50<", ">95<", ">100<"}) {
        EXPECT_NE(picture.find(std::string("text-anchor=\"middle\"") + label), std::string::npos)
            << label;
    }
    EXPECT_NE(picture.find("100 x 50 cm table; the robot at its start pose (30.0, 25.0) cm, 0 deg; "
                           "grid every 5 cm"),
              std::string::npos);
    EXPECT_EQ(count(picture, "<polygon class=\"footprint-robot\""), 1U);
    // The ray reaches the wall 35 cm ahead, and the label says what the sensor reads there.
    const int raw = static_cast<int>(corvel::hal::sim::distanceToRaw(35.0F, 80.0F));
    EXPECT_NE(picture.find("port 0 (front): 35.0 cm reads " + std::to_string(raw)),
              std::string::npos);
    EXPECT_EQ(count(picture, "<line class=\"ray\""), 1U);
    // The line sensor sits over the line: dark, reading 0. Port 7 is never read: not drawn.
    EXPECT_NE(picture.find("fill=\"#222\"/>"), std::string::npos);
    EXPECT_NE(picture.find("port 2 reads 0"), std::string::npos);
    EXPECT_EQ(picture.find("port 7"), std::string::npos);
}

struct RangeCase {
    const char* range;
    std::string label;
};

void PrintTo(const RangeCase& c, std::ostream* out) { *out << "range " << c.range; }

class DistanceLabel : public testing::TestWithParam<RangeCase> {};

// The wall is 35 cm ahead: within a longer range the label gives the distance; within a
// shorter one (or at exactly 35 cm, where the reading's curve sees nothing too) it says that
// nothing is in range, not that something is at the range.
TEST_P(DistanceLabel, SaysWhatTheSensorSeesOrThatNothingIsInRange) {
    const std::string picture = svg(previewScene("front", GetParam().range));
    EXPECT_NE(picture.find(">port 0 (front): " + GetParam().label + "</text>"), std::string::npos)
        << picture;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, DistanceLabel,
    testing::Values(
        RangeCase{"80", "35.0 cm reads " + std::to_string(static_cast<int>(
                                               corvel::hal::sim::distanceToRaw(35.0F, 80.0F)))},
        RangeCase{"35.5", "35.0 cm reads " + std::to_string(static_cast<int>(
                                                 corvel::hal::sim::distanceToRaw(35.0F, 35.5F)))},
        RangeCase{"35", "nothing within 35 cm, reads 275"},
        RangeCase{"12.5", "nothing within 12.5 cm, reads 275"}));

TEST(ScenePreview, ThePageHoldsThePictureAndTheViewThatMapsThePointerToTheTable) {
    std::ostringstream out;
    corvel::tools::writeSceneHtml(out, previewScene("</script><b>"), "a <preview>");
    const std::string page = out.str();
    EXPECT_EQ(page.find("{{"), std::string::npos);
    EXPECT_NE(page.find("<title>a &lt;preview&gt;</title>"), std::string::npos);
    EXPECT_EQ(count(page, "<svg xmlns"), 1U);
    // The label cannot close the script that holds the view.
    EXPECT_EQ(page.find("</script><b>"), std::string::npos);
    EXPECT_NE(page.find("\\u003c/script>\\u003cb>"), std::string::npos);
}

// The view puts the table's (0, 0) where the picture draws its bottom left corner, also when
// a title of many lines pushes the table down.
TEST(ScenePreview, ThePagesViewMapsThePointerToTheTableAsThePictureDrawsIt) {
    for (const std::string& title :
         {std::string("preview"), std::string(40, 'w') + " and " + std::string(300, 'n')}) {
        std::ostringstream out;
        corvel::tools::writeSceneHtml(out, previewScene(), title);
        const std::string page = out.str();
        const std::size_t table = page.find("<rect class=\"table\" ");
        ASSERT_NE(table, std::string::npos);
        const std::size_t origin = page.find("\"origin\":[");
        ASSERT_NE(origin, std::string::npos);
        EXPECT_DOUBLE_EQ(numberAfter(page, "\"origin\":[", origin),
                         numberAfter(page, "x=\"", table));
        EXPECT_DOUBLE_EQ(numberAfter(page, ",", origin),
                         numberAfter(page, "y=\"", table) + numberAfter(page, "height=\"", table))
            << title.size();
        EXPECT_DOUBLE_EQ(numberAfter(page, "\"scale\":", origin) * 100.0,
                         numberAfter(page, "width=\"", table));
    }
}

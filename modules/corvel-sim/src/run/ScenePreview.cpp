#include "ScenePreview.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "Drawing.hpp"
#include "LabelPlacement.hpp"
#include "SvgPicture.hpp"
#include "TableView.hpp"
#include "WebAssets.hpp"

namespace corvel::tools {
namespace {

using namespace drawing;
using hal::sim::Pose;
using hal::sim::SimWorld;

constexpr double kLabelRoom = 180.0;    // px on the right for sensor labels past the table
constexpr double kGridFontSize = 10.0;  // px
constexpr double kGridSpacing = 40.0;   // px between grid lines, at least

constexpr const char* kPreviewStyle =
    "    .grid { stroke: #6b6b6b; stroke-width: 0.5; opacity: 0.4; }\n"
    "    .grid-label { font-size: 10px; fill: #555; }\n"
    "    .footprint-robot { fill: #1f6fb4; fill-opacity: 0.2; stroke: #0b3d6b; "
    "stroke-width: 2.5; }\n"
    "    .footprint-robot-heading { stroke: #0b3d6b; stroke-width: 2.5; }\n";

// The simulated sensors that analog reads reach (ports 0 to 5), ascending.
std::vector<std::uint8_t> readPorts(const SimWorld& world) {
    std::vector<std::uint8_t> ports;
    for (const auto& [port, sensor] : world.sensors) {
        if (port <= 5) {
            ports.push_back(port);
        }
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

// A round grid step (cm) whose lines lie at least kGridSpacing px apart on `canvas`.
double gridStep(const Canvas& canvas) {
    for (const double step : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0, 200.0, 500.0}) {
        if (canvas.length(step) >= kGridSpacing) {
            return step;
        }
    }
    return 1000.0;
}

// Grid lines across the table every `step` cm, their coordinates below its bottom edge and
// left of its left edge; the labels' boxes go to `taken`.
void drawGrid(std::ostream& out, const Canvas& canvas, const hal::sim::TableGeometry& table,
              double step, std::vector<Box>& taken) {
    const Point low = canvas.at(0, 0);
    const Point high = canvas.at(table.width, table.height);
    // Lines a rounding error short of an edge still count as on it.
    for (int i = 0; i * step <= table.width + 1e-6; ++i) {
        const double x = canvas.at(i * step, 0).x;
        out << fmt::format(
            "  <line class=\"grid\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\"/>\n", x,
            low.y, x, high.y);
        picture::fixedText(out, taken, {x, low.y + 12}, fmt::format("{:g}", i * step), "grid-label",
                           kGridFontSize, "middle");
    }
    for (int i = 0; i * step <= table.height + 1e-6; ++i) {
        const double y = canvas.at(0, i * step).y;
        out << fmt::format(
            "  <line class=\"grid\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\"/>\n",
            low.x, y, high.x, y);
        picture::fixedText(out, taken, {low.x - 4, y + 3.5}, fmt::format("{:g}", i * step),
                           "grid-label", kGridFontSize, "end");
    }
}

// The preview's canvas, with room above the table for its heading and below it for its
// legend, the heading and the legend: the picture and its page's pointer readout map the table
// through this one canvas.
struct PreviewLayout {
    Canvas canvas;
    picture::Heading heading;
    picture::Legend legend;
};

PreviewLayout previewLayout(const hal::sim::Scene& scene, const std::string& title) {
    const SimWorld& world = scene.world;
    const auto& table = world.table;
    const Pose& start = world.pose;
    PreviewLayout layout{sceneCanvas(world, start, kLabelRoom), {}, {}};
    const std::string grid = table.width > 0 && table.height > 0
                                 ? fmt::format("; grid every {:g} cm", gridStep(layout.canvas))
                                 : "";
    layout.heading = picture::heading(
        title,
        fmt::format("{} x {} cm table; the robot at its start pose ({:.1f}, "
                    "{:.1f}) cm, {:.0f} deg{}",
                    table.width, table.height, start.x, start.y, wholeDegrees(start.theta), grid),
        layout.canvas.width() - 2 * kMargin);
    layout.canvas.setTitleHeight(picture::headingHeight(layout.heading));
    layout.legend = picture::legend(
        layout.canvas,
        "blue: the robot at its start pose; red: its sensors and what they read there");
    layout.canvas.setFooterHeight(picture::footerHeight(layout.legend));
    return layout;
}

}  // namespace

void writeSceneSvg(std::ostream& svg, const hal::sim::Scene& scene, const std::string& title) {
    const SimWorld& world = scene.world;
    const auto& table = world.table;
    const Pose& start = world.pose;
    const PreviewLayout layout = previewLayout(scene, title);
    const Canvas& canvas = layout.canvas;
    const bool hasTable = table.width > 0 && table.height > 0;
    const double step = gridStep(canvas);

    // The drawing comes first, held back: where its labels find room decides the picture's
    // height, which its head gives.
    std::ostringstream out;
    std::vector<Box> taken;
    picture::drawHeading(out, taken, layout.heading);

    drawTable(out, canvas, table);
    drawZones(out, canvas, scene.zones);
    if (hasTable) {
        drawGrid(out, canvas, table, step, taken);
    }
    drawFootprint(out, canvas, start, world, "footprint-robot");

    // What each sensor reads at the start, before anything moves: what a program reads first.
    const auto ports = readPorts(world);
    std::vector<int> readings;
    for (const auto port : ports) {
        readings.push_back(world.readAnalog(port).value_or(0));
    }
    std::vector<picture::Label> labels;
    picture::drawSensors(out, canvas, world, start, ports, &readings, labels);

    picture::drawFooter(out, canvas, layout.legend, taken);
    picture::writePicture(svg, canvas, title, kPreviewStyle, out.str(), labels, taken);
}

void writeSceneHtml(std::ostream& out, const hal::sim::Scene& scene, const std::string& title) {
    const SimWorld& world = scene.world;
    std::ostringstream drawing;
    writeSceneSvg(drawing, scene, title);
    std::map<std::string, std::string> page;
    page["title"] = escape(title);
    page["drawing"] = drawing.str();
    // The picture's own mapping from table centimetres to its pixels, for the pointer.
    page["view"] = scriptJson(tableViewJson(world, world.pose, previewLayout(scene, title).canvas,
                                            readPorts(world), scene.zones, false));
    out << fillPage(webAsset("preview.html"), page);
}

}  // namespace corvel::tools

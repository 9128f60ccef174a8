/*
 * Builds the table view that the pages show. tableSvg writes a standalone <svg> element holding
 * the table, its zones and the start footprint, framed by drawing::pageViewBox. tableViewJson
 * gathers, into one JSON object, what a page's script needs to draw over that markup: the view
 * box, the scale, where table point (0, 0) falls, the start pose, the robot's outline in its own
 * frame and the sensors on the given ports; it can also carry the markup. sceneTableViewJson feeds
 * it a scene's world, its own pose as the start, its ports up to 5 and drawing::sceneCanvas.
 */
#include "TableView.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools {
namespace {

using drawing::Canvas;
using drawing::rounded;
using hal::sim::Pose;
using hal::sim::SensorKind;
using hal::sim::SimWorld;
using nlohmann::json;

// Rounds both coordinates to `decimals` places and returns them as the JSON array [x, y].
json pair(double x, double y, int decimals) {
    return json::array({rounded(x, decimals), rounded(y, decimals)});
}

}  // namespace

std::string tableSvg(const SimWorld& world, const Pose& start, const Canvas& canvas,
                     const std::vector<hal::sim::Zone>& zones) {
    const auto box = drawing::pageViewBox(canvas);
    std::ostringstream out;
    out << fmt::format(
        "<svg id=\"table\" viewBox=\"{:.0f} {:.0f} {:.0f} {:.0f}\" "
        "preserveAspectRatio=\"xMidYMid meet\" font-family=\"sans-serif\">\n",
        box[0], box[1], box[2], box[3]);
    drawing::drawTable(out, canvas, world.table);
    drawing::drawZones(out, canvas, zones);
    drawing::drawFootprint(out, canvas, start, world, "footprint-start");
    out << "</svg>";
    return out.str();
}

std::string tableViewJson(const SimWorld& world, const Pose& start, const Canvas& canvas,
                          const std::vector<std::uint8_t>& ports,
                          const std::vector<hal::sim::Zone>& zones, bool withSvg) {
    const auto box = drawing::pageViewBox(canvas);
    // Together with `scale`, this canvas point for table (0, 0) lets the script map any table
    // coordinate onto the drawing.
    const drawing::Point origin = canvas.at(0, 0);
    json view;
    view["viewBox"] = {std::round(box[0]), std::round(box[1]), std::round(box[2]),
                       std::round(box[3])};
    view["scale"] = rounded(canvas.scale(), 6);
    view["origin"] = pair(origin.x, origin.y, 3);
    view["table"] = {{"width", rounded(world.table.width, 3)},
                     {"height", rounded(world.table.height, 3)}};
    view["start"] = {
        {"x", rounded(start.x, 3)}, {"y", rounded(start.y, 3)}, {"theta", rounded(start.theta, 6)}};

    // The robot in its own frame, from its pose point: the footprint and its heading mark.
    json body = json::array();
    // The zero pose gives corners relative to the pose point. The heading mark runs from the body
    // box's centre forward by half its length.
    for (const auto& corner : drawing::footprint(Pose{0.0F, 0.0F, 0.0F}, world)) {
        body.push_back(pair(corner.x, corner.y, 3));
    }
    const auto centre = hal::sim::robotBox(Pose{0.0F, 0.0F, 0.0F}, world);
    view["robot"] = {
        {"body", body},
        {"heading", json::array({pair(centre.centerX, centre.centerY, 3),
                                 pair(centre.centerX + centre.halfLength, centre.centerY, 3)})}};

    json sensors = json::array();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const auto& sensor = world.sensors.at(ports[i]);
        const bool ray = sensor.kind == SensorKind::DistanceSensor;
        // The mount is given relative to the pivot, the robot frame's origin used for `body`. The
        // colour follows the sensor's index in `ports`, not its port number.
        sensors.push_back(
            {{"port", ports[i]},
             {"name", drawing::sensorName(ports[i], sensor)},
             {"kind", ray ? "distance" : "line"},
             {"mount", pair(sensor.mountX - world.pivotX, sensor.mountY - world.pivotY, 3)},
             {"angle", rounded(sensor.mountAngle, 6)},
             {"range", rounded(sensor.maxRange, 3)},
             {"colour", drawing::sensorColour(i)}});
    }
    view["sensors"] = sensors;
    if (withSvg) {
        view["svg"] = tableSvg(world, start, canvas, zones);
    }
    // Names may hold bytes that are not UTF-8: those become U+FFFD, as in the drawings.
    return view.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string sceneTableViewJson(const hal::sim::Scene& scene) {
    const SimWorld& world = scene.world;
    std::vector<std::uint8_t> ports;
    for (const auto& [port, sensor] : world.sensors) {
        // Only ports 0 to 5 are included; any sensor on a higher port is left out of the view.
        if (port <= 5) {
            ports.push_back(port);
        }
    }
    // Sorting puts the sensors in port order, whatever order the world's container yields them in.
    std::sort(ports.begin(), ports.end());
    return tableViewJson(world, world.pose, drawing::sceneCanvas(world, world.pose), ports,
                         scene.zones, true);
}

}  // namespace corvel::tools

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "Drawing.hpp"
#include "Reports.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools {
namespace {

using namespace drawing;
using hal::sim::Pose;
using hal::sim::SimWorld;

constexpr double kLabelRoom = 180.0;  // px on the right for sensor labels past the table

}  // namespace

void writeSvg(std::ostream& out, const RunResult& result, const std::string& title) {
    const SimWorld& world = result.finalWorld;
    const auto& table = world.table;

    const Canvas canvas = runCanvas(result, kLabelRoom);
    std::vector<Pose> poses{result.start};
    for (const auto& tick : result.ticks) {
        poses.push_back(tick.pose);
    }

    out << fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0:.0f}\" height=\"{1:.0f}\" "
        "viewBox=\"0 0 {0:.0f} {1:.0f}\" font-family=\"sans-serif\">\n",
        canvas.width(), canvas.height());
    out << "  <title>" << escape(title) << "</title>\n";
    out << "  <style>\n"
           "    .table { fill: #f5f1e6; stroke: #6b6b6b; stroke-width: 2; }\n"
           "    .line { stroke: #222; stroke-linecap: round; opacity: 0.85; }\n"
           "    .wall { fill: #8c5a2b; stroke: #8c5a2b; stroke-width: 3; }\n"
           "    .path { fill: none; stroke: #1f6fb4; stroke-width: 2; }\n"
           "    .footprint { fill: none; stroke: #1f6fb4; stroke-width: 1; opacity: 0.45; }\n"
           "    .footprint-heading { stroke: #1f6fb4; stroke-width: 1; opacity: 0.45; }\n"
           "    .footprint-start { fill: none; stroke: #555; stroke-width: 1.5; "
           "stroke-dasharray: 5 3; }\n"
           "    .footprint-start-heading { stroke: #555; stroke-width: 1.5; }\n"
           "    .footprint-end { fill: #1f6fb4; fill-opacity: 0.2; stroke: #0b3d6b; "
           "stroke-width: 2.5; }\n"
           "    .footprint-end-heading { stroke: #0b3d6b; stroke-width: 2.5; }\n"
           "    .ray { stroke: #d62728; stroke-width: 1.5; stroke-dasharray: 6 3; }\n"
           "    .line-sensor { stroke: #d62728; stroke-width: 1.5; }\n"
           "    .label { font-size: 12px; fill: #222; }\n"
           "    .title { font-size: 15px; font-weight: bold; fill: #222; }\n"
           "    .scale { stroke: #222; stroke-width: 2; }\n"
           "  </style>\n";

    text(out, {kMargin, 20}, title, "title");
    const double simulated = result.ticks.empty() ? 0.0 : result.ticks.back().time;
    text(out, {kMargin, 37},
         fmt::format("{} s simulated, {:.1f} cm travelled, {}; end pose "
                     "({:.1f}, {:.1f}) cm, {:.0f} deg",
                     readableSeconds(simulated), result.distance, collisions(world.wallContacts),
                     world.pose.x, world.pose.y, wholeDegrees(world.pose.theta)),
         "label");

    drawTable(out, canvas, table);

    std::vector<Point> path;
    for (const auto& pose : poses) {
        path.push_back({pose.x, pose.y});
    }
    out << fmt::format("  <polyline class=\"path\" points=\"{}\"/>\n", points(canvas, path));

    // About ten footprints along the way, then the start and the end on top.
    const std::size_t every = std::max<std::size_t>(1, (result.ticks.size() + 9) / 10);
    for (std::size_t i = every; i < result.ticks.size(); i += every) {
        drawFootprint(out, canvas, result.ticks[i - 1].pose, world, "footprint");
    }
    drawFootprint(out, canvas, result.start, world, "footprint-start");
    drawFootprint(out, canvas, world.pose, world, "footprint-end");
    const auto startBox = hal::sim::robotBox(result.start, world);
    const auto endBox = hal::sim::robotBox(world.pose, world);
    const Point startLabel = canvas.at(startBox.centerX, startBox.centerY);
    const Point endLabel = canvas.at(endBox.centerX, endBox.centerY);
    text(out, {startLabel.x, startLabel.y - canvas.length(startBox.halfWidth) - 6}, "start",
         "label", "middle");
    text(out, {endLabel.x, endLabel.y - canvas.length(endBox.halfWidth) - 6}, "end", "label",
         "middle");

    // Each sensor at the end of the run, with its last reading.
    const auto obstacles = hal::sim::buildObstacles(table);
    const Tick* last = result.ticks.empty() ? nullptr : &result.ticks.back();
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        const auto port = result.ports[i];
        const auto& sensor = world.sensors.at(port);
        const Pose at = hal::sim::composePose(world.pose, sensor.mountX - world.pivotX,
                                              sensor.mountY - world.pivotY, 0.0F);
        const std::string reading =
            last != nullptr ? fmt::format(" reads {}", last->readings[i]) : std::string();
        const Point p = canvas.at(at.x, at.y);
        if (sensor.kind == hal::sim::SensorKind::DistanceSensor) {
            const float angle = sensor.mountAngle + world.pose.theta;
            const float d = hal::sim::castRay(at.x, at.y, angle, sensor.maxRange, obstacles);
            const Point hit = canvas.at(at.x + d * std::cos(angle), at.y + d * std::sin(angle));
            out << fmt::format(
                "  <line class=\"ray\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\"/>\n",
                p.x, p.y, hit.x, hit.y);
            // Label beyond the ray's end, on the side it points to.
            const bool leftwards = std::cos(angle) < 0.0F;
            text(out, {hit.x + (leftwards ? -4 : 4), hit.y - 4},
                 fmt::format("{}: {:.1f} cm{}", sensorName(port, sensor), d, reading), "label",
                 leftwards ? "end" : "start");
        } else {
            out << fmt::format(
                "  <circle class=\"line-sensor\" cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"4\" "
                "fill=\"{}\"/>\n",
                p.x, p.y, hal::sim::isOnLine(table, at.x, at.y) ? "#222" : "#fff");
            text(out, {p.x + 6, p.y + 14}, sensorName(port, sensor) + reading, "label");
        }
    }

    // Scale bar: a round length of about a tenth of the drawing.
    double bar = 1.0;
    for (const double candidate : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0}) {
        if (canvas.length(candidate) <= kDrawingWidth / 8) {
            bar = candidate;
        }
    }
    const double y = canvas.height() - 16;
    out << fmt::format(
        "  <line class=\"scale\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\"/>\n",
        kMargin, y, kMargin + canvas.length(bar), y);
    text(out, {kMargin + canvas.length(bar) + 8, y + 4}, fmt::format("{:g} cm", bar), "label");
    text(out, {canvas.width() - kMargin, y + 4},
         "blue: path and footprints (dashed: start); red: sensors at the end", "label", "end");
    out << "</svg>\n";
}

}  // namespace corvel::tools

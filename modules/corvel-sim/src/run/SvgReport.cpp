#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Drawing.hpp"
#include "LabelPlacement.hpp"
#include "Reports.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools {
namespace {

using namespace drawing;
using hal::sim::Pose;
using hal::sim::SimWorld;

constexpr double kLabelRoom = 180.0;    // px on the right for sensor labels past the table
constexpr double kLeaderLength = 10.0;  // px from its anchor beyond which a label gets a leader

// A label to place: its text, the point it names, and the side to try first (radians,
// counter-clockwise from east as seen on the picture).
struct Label {
    std::string text;
    Point anchor;
    double direction;
};

// The box of a line of text drawn at `at` (its baseline) in a sans-serif face of `size` px.
Box textBox(Point at, const std::string& content, double size, const char* anchor) {
    const double width = textWidth(content, size);
    const double left = std::string(anchor) == "end"      ? at.x - width
                        : std::string(anchor) == "middle" ? at.x - width / 2
                                                          : at.x;
    return {left, at.y - size, left + width, at.y + 0.3 * size};
}

// Places each label in turn beside its anchor, clear of the labels before it and of `taken`,
// inside `frame`, and draws it on a box of its own (text on tape or a wall stays readable),
// with a leader back to its anchor when it had to move away. Where the picture has no room
// left, a label goes to its first side, moved inside.
void drawLabels(std::ostream& out, const std::vector<Label>& labels, std::vector<Box> taken,
                const Box& frame) {
    const double height = 1.2 * kLabelFontSize + 2 * kLabelPadding;
    for (const auto& label : labels) {
        const double width = textWidth(label.text, kLabelFontSize) + 2 * kLabelPadding;
        Box box;
        if (const auto placed =
                placeLabel(label.anchor, width, height, label.direction, taken, frame)) {
            box = *placed;
        } else {
            box = beside(label.anchor, width, height, sidesFrom(label.direction)[0], kLabelGap);
            const double dx = std::clamp(box.left, frame.left, frame.right - width) - box.left;
            const double dy = std::clamp(box.top, frame.top, frame.bottom - height) - box.top;
            box = {box.left + dx, box.top + dy, box.right + dx, box.bottom + dy};
        }
        taken.push_back(box);
        out << "  <g class=\"label\">\n";
        const Point near{std::clamp(label.anchor.x, box.left, box.right),
                         std::clamp(label.anchor.y, box.top, box.bottom)};
        if (std::hypot(near.x - label.anchor.x, near.y - label.anchor.y) > kLeaderLength) {
            out << fmt::format(
                "  <line class=\"label-leader\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" "
                "y2=\"{:.2f}\"/>\n",
                label.anchor.x, label.anchor.y, near.x, near.y);
        }
        out << fmt::format(
            "  <rect class=\"label-box\" x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" "
            "height=\"{:.2f}\" rx=\"2\"/>\n",
            box.left, box.top, width, height);
        // The baseline a third of the font size below the box's middle centres the text in it.
        text(out, {(box.left + box.right) / 2, (box.top + box.bottom) / 2 + 0.35 * kLabelFontSize},
             label.text, "label", "middle");
        out << "  </g>\n";
    }
}

// The top middle of the footprint at `pose` on the picture: where its caption hangs.
Point aboveFootprint(const Canvas& canvas, const Pose& pose, const SimWorld& world) {
    double top = std::numeric_limits<double>::infinity();
    double left = top;
    double right = -top;
    for (const auto& corner : footprint(pose, world)) {
        const Point p = canvas.at(corner.x, corner.y);
        top = std::min(top, p.y);
        left = std::min(left, p.x);
        right = std::max(right, p.x);
    }
    return {(left + right) / 2, top};
}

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
           "    .zone { fill: #2ca02c; fill-opacity: 0.08; stroke: #2ca02c; stroke-width: 1.5; "
           "stroke-dasharray: 6 3; }\n"
           "    .zone-name { font-size: 12px; fill: #1e7a1e; }\n"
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
           "    .label-box { fill: #fff; fill-opacity: 0.88; stroke: #9a9a9a; "
           "stroke-width: 0.75; }\n"
           "    .label-leader { stroke: #666; stroke-width: 1; }\n"
           "    .contact-path { fill: none; stroke: #ff7f0e; stroke-width: 5; opacity: 0.7; }\n"
           "    .contact { fill: #ff7f0e; stroke: #fff; stroke-width: 1; }\n"
           "    .title { font-size: 15px; font-weight: bold; fill: #222; }\n"
           "    .scale { stroke: #222; stroke-width: 2; }\n"
           "  </style>\n";

    // The texts at fixed places, which labels must keep clear of.
    std::vector<Box> fixedText;
    const auto fixed = [&](Point at, const std::string& content, const char* cssClass, double size,
                           const char* anchor) {
        text(out, at, content, cssClass, anchor);
        fixedText.push_back(textBox(at, content, size, anchor));
    };
    // The title is bold: a fifth wider than the estimate for regular text.
    fixed({kMargin, 20}, title, "title", 15 * 1.2, "start");
    const double simulated = result.ticks.empty() ? 0.0 : result.ticks.back().time;
    fixed({kMargin, 37},
          fmt::format("{} s simulated, {:.1f} cm travelled, {}; end pose "
                      "({:.1f}, {:.1f}) cm, {:.0f} deg",
                      readableSeconds(simulated), result.distance, collisions(world.wallContacts),
                      world.pose.x, world.pose.y, wholeDegrees(world.pose.theta)),
          "label", kLabelFontSize, "start");

    drawTable(out, canvas, table);
    drawZones(out, canvas, result.zones);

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

    // Stretches of the path along which walls stopped or deflected the robot, each marked
    // where it begins, as the replay marks them.
    const auto stretches = contactStretches(result);
    for (const auto& stretch : stretches) {
        if (stretch.last > stretch.first) {
            const std::vector<Point> along(
                path.begin() + static_cast<std::ptrdiff_t>(stretch.first),
                path.begin() + static_cast<std::ptrdiff_t>(stretch.last + 1));
            out << fmt::format("  <polyline class=\"contact-path\" points=\"{}\"/>\n",
                               points(canvas, along));
        }
        const Point at = canvas.at(path[stretch.first].x, path[stretch.first].y);
        out << fmt::format(
            "  <circle class=\"contact\" cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"5\"><title>collisions "
            "with a wall from {} s</title></circle>\n",
            at.x, at.y, frameTime(result, stretch.first));
    }

    // Each sensor at the end of the run, with its last reading (before any step: its first).
    std::vector<Label> labels;
    const auto obstacles = hal::sim::buildObstacles(table);
    const std::vector<int>* readings = !result.ticks.empty() ? &result.ticks.back().readings
                                       : result.startReadings.size() == result.ports.size()
                                           ? &result.startReadings
                                           : nullptr;
    const auto endBox = hal::sim::robotBox(world.pose, world);
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        const auto port = result.ports[i];
        const auto& sensor = world.sensors.at(port);
        const Pose at = hal::sim::composePose(world.pose, sensor.mountX - world.pivotX,
                                              sensor.mountY - world.pivotY, 0.0F);
        const std::string reading =
            readings != nullptr ? fmt::format(" reads {}", (*readings)[i]) : std::string();
        const Point p = canvas.at(at.x, at.y);
        if (sensor.kind == hal::sim::SensorKind::DistanceSensor) {
            const float angle = sensor.mountAngle + world.pose.theta;
            const float d = hal::sim::castRay(at.x, at.y, angle, sensor.maxRange, obstacles);
            const Point hit = canvas.at(at.x + d * std::cos(angle), at.y + d * std::sin(angle));
            out << fmt::format(
                "  <line class=\"ray\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\"/>\n",
                p.x, p.y, hit.x, hit.y);
            // Beyond the ray's end, on the side it points to first.
            labels.push_back(
                {fmt::format("{}: {:.1f} cm{}", sensorName(port, sensor), d, reading), hit, angle});
        } else {
            out << fmt::format(
                "  <circle class=\"line-sensor\" cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"4\" "
                "fill=\"{}\"/>\n",
                p.x, p.y, hal::sim::isOnLine(table, at.x, at.y) ? "#222" : "#fff");
            // Away from the body's centre; below and to the right for a sensor at the centre.
            const double dx = at.x - endBox.centerX;
            const double dy = at.y - endBox.centerY;
            const double away = std::hypot(dx, dy) > 0.5 ? std::atan2(dy, dx) : -M_PI / 4;
            labels.push_back({sensorName(port, sensor) + reading, p, away});
        }
    }
    labels.push_back({"end", aboveFootprint(canvas, world.pose, world), M_PI / 2});
    labels.push_back({"start", aboveFootprint(canvas, result.start, world), M_PI / 2});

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
    fixedText.push_back({kMargin, y - 1, kMargin + canvas.length(bar), y + 1});
    fixed({kMargin + canvas.length(bar) + 8, y + 4}, fmt::format("{:g} cm", bar), "label",
          kLabelFontSize, "start");
    fixed({canvas.width() - kMargin, y + 4},
          stretches.empty() ? "blue: path and footprints (dashed: start); red: sensors at the end"
                            : "blue: path and footprints (dashed: start); orange: wall contacts; "
                              "red: sensors at the end",
          "label", kLabelFontSize, "end");

    drawLabels(out, labels, fixedText, {0.0, 0.0, canvas.width(), canvas.height()});
    out << "</svg>\n";
}

}  // namespace corvel::tools

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Drawing.hpp"
#include "LabelPlacement.hpp"
#include "Reports.hpp"
#include "SvgPicture.hpp"

namespace corvel::tools {
namespace {

using namespace drawing;
using hal::sim::Pose;
using hal::sim::SimWorld;
using picture::Label;

constexpr double kLabelRoom = 180.0;  // px on the right for sensor labels past the table

}  // namespace

void writeSvg(std::ostream& svg, const RunResult& result, const std::string& title) {
    const SimWorld& world = result.finalWorld;
    const auto& table = world.table;

    Canvas canvas = runCanvas(result, kLabelRoom);
    std::vector<Pose> poses{result.start};
    for (const auto& tick : result.ticks) {
        poses.push_back(tick.pose);
    }
    const double simulated = result.ticks.empty() ? 0.0 : result.ticks.back().time;
    const auto top = picture::heading(
        title,
        fmt::format("{} s simulated, {:.1f} cm travelled, {}; end pose "
                    "({:.1f}, {:.1f}) cm, {:.0f} deg{}",
                    readableSeconds(simulated), result.distance, collisions(world.wallContacts),
                    world.pose.x, world.pose.y, wholeDegrees(world.pose.theta),
                    result.goal ? "; " + goalSentence(*result.goal, false) : std::string()),
        canvas.width() - 2 * kMargin);
    canvas.setTitleHeight(picture::headingHeight(top));
    const auto stretches = contactStretches(result);
    const auto legend = picture::legend(
        canvas, stretches.empty()
                    ? "blue: path and footprints (dashed: start); red: sensors at the end"
                    : "blue: path and footprints (dashed: start); orange: wall contacts; "
                      "red: sensors at the end");
    canvas.setFooterHeight(picture::footerHeight(legend));

    // The drawing comes first, held back: where its labels find room decides the picture's
    // height, which its head gives.
    std::ostringstream out;
    // The texts at fixed places, which labels must keep clear of.
    std::vector<Box> taken;
    picture::drawHeading(out, taken, top);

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
    const std::vector<int>* readings = !result.ticks.empty() ? &result.ticks.back().readings
                                       : result.startReadings.size() == result.ports.size()
                                           ? &result.startReadings
                                           : nullptr;
    picture::drawSensors(out, canvas, world, world.pose, result.ports, readings, labels);
    labels.push_back({"end", picture::aboveFootprint(canvas, world.pose, world), M_PI / 2});
    labels.push_back({"start", picture::aboveFootprint(canvas, result.start, world), M_PI / 2});

    picture::drawFooter(out, canvas, legend, taken);

    picture::writePicture(svg, canvas, title, "", out.str(), labels, taken);
}

}  // namespace corvel::tools

// The HTML replay: the page template web/replay.html filled with the run, one file with no
// outside references. The table is drawn when the file is written, as the SVG draws it; the
// run travels as plain data (RUN) that the pages' scripts play back: table.js draws the robot,
// its rays and labels, the path and the wall contacts, replay.js the rest.

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Drawing.hpp"
#include "Reports.hpp"
#include "SensorView.hpp"
#include "TableView.hpp"
#include "WebAssets.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools {
namespace {

using namespace drawing;
using hal::sim::Pose;
using hal::sim::SensorKind;
using hal::sim::SimWorld;
using nlohmann::json;

// ", slid 0.4 s" where the robot slid (its tyres could not give what its wheels asked); empty
// where it never did.
std::string slidText(double slidSeconds) {
    return slidSeconds > 0.0 ? fmt::format(", slid {} s", readableSeconds(slidSeconds))
                             : std::string();
}

// The run as the replay's script reads it (see web/replay.js): one entry per frame, frame 0
// the start.
json runData(const RunResult& result, const Canvas& canvas) {
    const SimWorld& world = result.finalWorld;
    const auto obstacles = hal::sim::buildObstacles(world.table);
    std::vector<Pose> poses{result.start};
    for (const auto& tick : result.ticks) {
        poses.push_back(tick.pose);
    }

    json run;
    run["view"] =
        json::parse(tableViewJson(world, result.start, canvas, result.ports, result.zones, false));
    json t = json::array();
    json x = json::array();
    json y = json::array();
    json th = json::array();
    for (std::size_t k = 0; k < poses.size(); ++k) {
        t.push_back(frameTime(result, k));
        x.push_back(rounded(poses[k].x, 2));
        y.push_back(rounded(poses[k].y, 2));
        th.push_back(rounded(poses[k].theta, 4));
    }
    run["t"] = t;
    run["x"] = x;
    run["y"] = y;
    run["th"] = th;

    json readings = json::array();
    json rays = json::array();
    const bool startRead = result.startReadings.size() == result.ports.size();
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        json column = json::array();
        column.push_back(startRead ? json(result.startReadings[i]) : json(nullptr));
        for (const auto& tick : result.ticks) {
            column.push_back(tick.readings[i]);
        }
        readings.push_back(column);

        const auto& sensor = world.sensors.at(result.ports[i]);
        if (sensor.kind != SensorKind::DistanceSensor) {
            rays.push_back(nullptr);
            continue;
        }
        // Where the ray reaches the sensor's range nothing is within it: null, which the page
        // tells apart from a wall at that distance (a wall a hair short of it rounds to it).
        json lengths = json::array();
        for (const auto& pose : poses) {
            const float reach = rayLength(pose, world, sensor, obstacles);
            lengths.push_back(reach >= sensor.maxRange ? json(nullptr) : json(rounded(reach, 1)));
        }
        rays.push_back(lengths);
    }
    run["readings"] = readings;
    run["rays"] = rays;

    json contacts = json::array();
    for (const auto& stretch : contactStretches(result)) {
        contacts.push_back({stretch.first, stretch.last});
    }
    run["contacts"] = contacts;
    return run;
}

}  // namespace

void writeHtml(std::ostream& out, const RunResult& result, const std::string& title) {
    const SimWorld& world = result.finalWorld;
    const Canvas canvas = runCanvas(result, 0.0);
    std::map<std::string, std::string> page;

    page["title"] = escape(title);
    const double simulated = result.ticks.empty() ? 0.0 : result.ticks.back().time;
    const std::uint64_t steps = result.steps != 0 ? result.steps : result.ticks.size();
    page["summary"] = escape(
        fmt::format(
            "{} s simulated in {} steps, {:.1f} cm travelled, {}; end pose ({:.1f}, {:.1f}) cm, "
            "{:.0f} deg",
            readableSeconds(simulated), groupedDigits(steps), result.distance,
            collisions(world.wallContacts), world.pose.x, world.pose.y,
            wholeDegrees(world.pose.theta)) +
        slidText(world.slidSeconds));
    page["notes"] = result.stride > 1
                        ? fmt::format(
                              "<p class=\"note\" id=\"thinned\">long run: every {} of {} steps is "
                              "shown</p>",
                              ordinal(result.stride), groupedDigits(steps))
                        : std::string();
    if (result.goal) {
        page["notes"] += fmt::format("<p id=\"goal\" class=\"goal-{}\">{}</p>", result.goal->status,
                                     escape(goalSentence(*result.goal, true)));
    }
    page["table"] = tableSvg(world, result.start, canvas, result.zones);

    std::string rows;
    std::string traces;
    std::string legend;
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        const auto port = result.ports[i];
        const auto& sensor = world.sensors.at(port);
        const std::string name = escape(sensorName(port, sensor));
        rows += fmt::format(
            "<tr><th><span class=\"swatch\" style=\"background:{}\"></span>{}</th>"
            "<td class=\"value\" id=\"value{}\"></td><td class=\"value\" id=\"range{}\">{}</td>"
            "</tr>\n",
            sensorColour(i), name, i, i, sensor.kind == SensorKind::DistanceSensor ? "" : "line");
        traces += fmt::format("<polyline class=\"trace\" id=\"trace{}\" stroke=\"{}\"/>\n", i,
                              sensorColour(i));
        legend += fmt::format("<li><span class=\"swatch\" style=\"background:{}\"></span>{}</li>\n",
                              sensorColour(i), name);
    }
    page["sensor_rows"] = rows;
    page["traces"] = traces;
    page["legend"] = legend;

    std::string notRead;
    if (!result.skipped.empty()) {
        notRead = "<p>Not read (analog reads reach ports 0 to 5 only):";
        for (const auto port : result.skipped) {
            notRead += fmt::format(" {}", static_cast<int>(port));
        }
        notRead += "</p>";
    }
    page["not_read"] = notRead;
    page["end"] = fmt::format("{}", simulated);
    page["step"] = fmt::format("{}", result.ticks.empty() ? 1.0 : result.ticks.front().time);
    page["run"] =
        scriptJson(runData(result, canvas).dump(-1, ' ', false, json::error_handler_t::replace));

    out << fillPage(webAsset("replay.html"), page);
}

}  // namespace corvel::tools

// The HTML replay: one file with no outside references. The table, the path and the marks are
// drawn when the file is written, as the SVG draws them; the run itself travels as columns of
// numbers that a short script plays back (the robot, its rays, the readings, a plot).

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "Drawing.hpp"
#include "Reports.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools {
namespace {

using namespace drawing;
using hal::sim::Pose;
using hal::sim::SensorKind;
using hal::sim::SimWorld;

// Trace colours of the plot, one per port in order (they repeat past six).
constexpr const char* kColours[] = {"#d62728", "#2ca02c", "#9467bd",
                                    "#ff7f0e", "#17becf", "#8c564b"};

const char* colour(std::size_t i) { return kColours[i % std::size(kColours)]; }

// A number for the script: fixed decimals, and null where the simulation gave none.
std::string number(double value, int decimals) {
    if (!std::isfinite(value)) {
        return "null";
    }
    std::string text = fmt::format("{:.{}f}", value, decimals);
    if (text.find('.') != std::string::npos) {
        // "12.50" -> "12.5", "3.00" -> "3": shorter, and the same value.
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text == "-0" ? "0" : text;
}

// The distance each distance sensor sees at `pose`, as the simulator measures it.
float rayLength(const Pose& pose, const SimWorld& world, const hal::sim::SimSensor& sensor,
                const std::vector<hal::sim::TableElement>& obstacles) {
    const Pose at = hal::sim::composePose(pose, sensor.mountX - world.pivotX,
                                          sensor.mountY - world.pivotY, 0.0F);
    return hal::sim::castRay(at.x, at.y, sensor.mountAngle + pose.theta, sensor.maxRange,
                             obstacles);
}

constexpr std::string_view kStyle = R"(
* { box-sizing: border-box; }
body { margin: 0; font: 13px/1.35 sans-serif; color: #222; background: #fafafa;
       height: 100vh; display: flex; flex-direction: column; }
header { padding: 6px 14px 2px; }
h1 { font-size: 16px; margin: 0; }
header p { margin: 2px 0 0; color: #444; }
main { flex: 1; min-height: 0; display: flex; gap: 10px; padding: 4px 14px; }
#table { flex: 1; min-width: 0; height: 100%; background: #fff; border: 1px solid #ddd; }
aside { width: 270px; overflow: auto; }
aside table { border-collapse: collapse; width: 100%; }
aside th, aside td { text-align: left; padding: 2px 4px; border-bottom: 1px solid #e4e4e4; }
aside td.value { text-align: right; font-variant-numeric: tabular-nums; }
.swatch { display: inline-block; width: 10px; height: 10px; margin-right: 4px; }
#status { margin-top: 8px; font-variant-numeric: tabular-nums; }
#touch { color: #c45000; font-weight: bold; }
footer { padding: 4px 14px 8px; }
#controls { display: flex; align-items: center; gap: 8px; }
#time { flex: 1; }
#clock { width: 90px; text-align: right; font-variant-numeric: tabular-nums; }
#plot { width: 100%; height: 100px; background: #fff; border: 1px solid #ddd; display: block;
        margin-top: 4px; }
.table { fill: #f5f1e6; stroke: #6b6b6b; stroke-width: 2; }
.line { stroke: #222; stroke-linecap: round; opacity: 0.85; }
.wall { fill: #8c5a2b; stroke: #8c5a2b; stroke-width: 3; }
.path { fill: none; stroke: #1f6fb4; stroke-width: 2; opacity: 0.6; }
.contact-path { fill: none; stroke: #ff7f0e; stroke-width: 5; opacity: 0.7; }
.contact { fill: #ff7f0e; stroke: #fff; stroke-width: 1; }
.footprint-start { fill: none; stroke: #555; stroke-width: 1.5; stroke-dasharray: 5 3; }
.footprint-start-heading { stroke: #555; stroke-width: 1.5; }
#robot * { vector-effect: non-scaling-stroke; }
#robot .body { fill: #1f6fb4; fill-opacity: 0.25; stroke: #0b3d6b; stroke-width: 2.5; }
#robot .heading { stroke: #0b3d6b; stroke-width: 2.5; }
#robot .ray { stroke-width: 1.5; stroke-dasharray: 6 3; }
#robot .line-sensor { stroke-width: 1.5; }
.label { font-size: 12px; fill: #222; paint-order: stroke; stroke: #fff; stroke-width: 3px; }
.grid { stroke: #ddd; stroke-width: 1; }
.trace { fill: none; stroke-width: 1.5; vector-effect: non-scaling-stroke; }
#cursor { stroke: #222; stroke-width: 1; vector-effect: non-scaling-stroke; }
)";

// Plays the columns of RUN back (its comments are /* */: the file holds no "//", which could
// start an address). Frame 0 is the start pose; frame k > 0 is tick k, whose
// readings are RUN.r[port][k - 1].
constexpr std::string_view kScript = R"(
const $ = (id) => document.getElementById(id);
const n = RUN.t.length, end = RUN.t[n - 1];
const slider = $("time"), play = $("play"), speed = $("speed");
let frame = -1, playing = false, last = 0;

function frameAt(t) {
  let lo = 0, hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (RUN.t[mid] <= t + 1e-9) lo = mid; else hi = mid - 1;
  }
  return lo;
}

/* Table centimetres to drawing pixels, as the static drawing was made. */
function pixel(x, y) { return [RUN.ox + x * RUN.s, RUN.oy - y * RUN.s]; }

function show(k) {
  if (k === frame) return;
  frame = k;
  const x = RUN.x[k], y = RUN.y[k], th = RUN.th[k];
  const c = Math.cos(th), s = Math.sin(th), [px, py] = pixel(x, y), m = RUN.s;
  $("robot").setAttribute("transform",
      `matrix(${m * c} ${-m * s} ${-m * s} ${-m * c} ${px} ${py})`);
  RUN.sensors.forEach((sensor, i) => {
    const reading = k > 0 ? RUN.r[i][k - 1] : null;
    let text = reading === null ? "\u2013" : String(reading);
    if (sensor.ray) {
      const d = RUN.d[i][k];
      const a = sensor.a, bx = sensor.mx + d * Math.cos(a), by = sensor.my + d * Math.sin(a);
      const ray = $("ray" + i);
      ray.setAttribute("x2", bx);
      ray.setAttribute("y2", by);
      const hx = x + bx * c - by * s, hy = y + bx * s + by * c, [lx, ly] = pixel(hx, hy);
      const left = Math.cos(a + th) < 0, label = $("label" + i);
      label.setAttribute("x", lx + (left ? -4 : 4));
      label.setAttribute("y", ly - 4);
      label.setAttribute("text-anchor", left ? "end" : "start");
      $("reads" + i).textContent = text;
      $("range" + i).textContent = d === null ? "" : d.toFixed(1) + " cm";
    } else {
      $("dot" + i).setAttribute("fill", reading === 0 ? "#222" : "#fff");
    }
    $("value" + i).textContent = text;
  });
  const t = RUN.t[k];
  $("clock").textContent = t.toFixed(3) + " s";
  $("pose").textContent = x === null ? "no pose" :
      `x ${x.toFixed(2)} cm, y ${y.toFixed(2)} cm, heading ${(th * 180 / Math.PI).toFixed(1)} deg`;
  $("touch").textContent = RUN.c[k] === "1" ? "collision with a wall" : "";
  const cx = end > 0 ? t / end * 1000 : 0;
  $("cursor").setAttribute("x1", cx);
  $("cursor").setAttribute("x2", cx);
}

function seek(t) {
  slider.value = t;
  show(frameAt(t));
}

function tick(now) {
  if (!playing) return;
  const t = Math.min(end, Number(slider.value) + (now - last) / 1000 * Number(speed.value));
  last = now;
  seek(t);
  if (t >= end) pause(); else requestAnimationFrame(tick);
}

function pause() { playing = false; play.textContent = "Play"; }

function start() {
  if (Number(slider.value) >= end) seek(0);
  playing = true;
  play.textContent = "Pause";
  last = performance.now();
  requestAnimationFrame(tick);
}

play.addEventListener("click", () => (playing ? pause() : start()));
slider.addEventListener("input", () => show(frameAt(Number(slider.value))));
document.addEventListener("keydown", (event) => {
  if (event.key === " " && event.target.tagName !== "BUTTON") {
    event.preventDefault();
    playing ? pause() : start();
  }
});

/* The plot: each port's readings, 0 to 1023, over the run. */
RUN.sensors.forEach((sensor, i) => {
  const points = [];
  for (let k = 1; k < n; ++k) {
    const v = RUN.r[i][k - 1];
    points.push(`${end > 0 ? RUN.t[k] / end * 1000 : 0},${115 - v / 1023 * 110}`);
  }
  $("trace" + i).setAttribute("points", points.join(" "));
});
show(0);
)";

}  // namespace

void writeHtml(std::ostream& out, const RunResult& result, const std::string& title) {
    const SimWorld& world = result.finalWorld;
    const auto& table = world.table;
    const auto obstacles = hal::sim::buildObstacles(table);
    const Canvas canvas = runCanvas(result, 0.0);
    const Point origin = canvas.at(0, 0);

    std::vector<Pose> poses{result.start};
    for (const auto& tick : result.ticks) {
        poses.push_back(tick.pose);
    }
    // '1' for each frame whose step had a collision with a wall (the start frame has none).
    std::string touched = "0";
    std::uint64_t contacts = 0;
    for (const auto& tick : result.ticks) {
        touched += tick.wallContacts > contacts ? '1' : '0';
        contacts = tick.wallContacts;
    }

    const std::string heading = escape(title);
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<link rel=\"icon\" href=\"data:,\">\n"
        << "<title>" << heading << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";

    const double simulated = result.ticks.empty() ? 0.0 : result.ticks.back().time;
    out << "<header>\n<h1>" << heading << "</h1>\n<p>"
        << escape(fmt::format("{} s simulated in {} steps, {:.1f} cm travelled, {}; end pose "
                              "({:.1f}, {:.1f}) cm, {:.0f} deg",
                              readableSeconds(simulated), result.ticks.size(), result.distance,
                              collisions(world.wallContacts), world.pose.x, world.pose.y,
                              wholeDegrees(world.pose.theta)))
        << "</p>\n</header>\n<main>\n";

    // The table, without the room the SVG keeps for its title and footer.
    const double top = kTitleHeight - kMargin;
    out << fmt::format(
        "<svg id=\"table\" viewBox=\"0 {:.0f} {:.0f} {:.0f}\" "
        "preserveAspectRatio=\"xMidYMid meet\" font-family=\"sans-serif\">\n",
        top, canvas.width(), canvas.height() - kTitleHeight - kFooterHeight + 2 * kMargin);
    drawTable(out, canvas, table);
    std::vector<Point> path;
    for (const auto& pose : poses) {
        path.push_back({pose.x, pose.y});
    }
    out << fmt::format("  <polyline class=\"path\" points=\"{}\"/>\n", points(canvas, path));
    // Stretches of the path along which walls stopped or deflected the robot, each marked where
    // it begins.
    for (std::size_t i = 0; i < poses.size(); ++i) {
        if (touched[i] != '1' || (i > 0 && touched[i - 1] == '1')) {
            continue;
        }
        std::size_t j = i;
        while (j + 1 < poses.size() && touched[j + 1] == '1') {
            ++j;
        }
        if (j > i) {
            const std::vector<Point> stretch(path.begin() + static_cast<std::ptrdiff_t>(i),
                                             path.begin() + static_cast<std::ptrdiff_t>(j + 1));
            out << fmt::format("  <polyline class=\"contact-path\" points=\"{}\"/>\n",
                               points(canvas, stretch));
        }
        const Point at = canvas.at(path[i].x, path[i].y);
        out << fmt::format(
            "  <circle class=\"contact\" cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"5\"><title>collisions "
            "with a wall from {} s</title></circle>\n",
            at.x, at.y, i == 0 ? 0.0 : result.ticks[i - 1].time);
    }
    drawFootprint(out, canvas, result.start, world, "footprint-start");

    // The robot in its own frame, centred on the pose's point; the script places it.
    const auto body = footprint(Pose{0.0F, 0.0F, 0.0F}, world);
    std::string bodyPoints;
    for (const auto& corner : body) {
        bodyPoints += fmt::format("{}{},{}", bodyPoints.empty() ? "" : " ", number(corner.x, 3),
                                  number(corner.y, 3));
    }
    const auto box = hal::sim::robotBox(Pose{0.0F, 0.0F, 0.0F}, world);
    out << "  <g id=\"robot\">\n"
        << fmt::format("    <polygon class=\"body\" points=\"{}\"/>\n", bodyPoints)
        << fmt::format("    <line class=\"heading\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>\n",
                       number(box.centerX, 3), number(box.centerY, 3),
                       number(box.centerX + box.halfLength, 3), number(box.centerY, 3));
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        const auto& sensor = world.sensors.at(result.ports[i]);
        const std::string mx = number(sensor.mountX - world.pivotX, 3);
        const std::string my = number(sensor.mountY - world.pivotY, 3);
        if (sensor.kind == SensorKind::DistanceSensor) {
            out << fmt::format(
                "    <line class=\"ray\" id=\"ray{}\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" "
                "stroke=\"{}\"/>\n",
                i, mx, my, mx, my, colour(i));
        } else {
            out << fmt::format(
                "    <circle class=\"line-sensor\" id=\"dot{}\" cx=\"{}\" cy=\"{}\" r=\"{}\" "
                "stroke=\"{}\" fill=\"#fff\"/>\n",
                i, mx, my, number(4.0 / canvas.scale(), 3), colour(i));
        }
    }
    out << "  </g>\n";
    // Each ray's label: the sensor's name, then the reading the script fills in.
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        const auto port = result.ports[i];
        const auto& sensor = world.sensors.at(port);
        if (sensor.kind == SensorKind::DistanceSensor) {
            out << fmt::format(
                "  <text class=\"label\" id=\"label{0}\">{1}: <tspan id=\"reads{0}\"></tspan>"
                "</text>\n",
                i, escape(sensorName(port, sensor)));
        }
    }
    out << "</svg>\n";

    // The readings now, by sensor.
    out << "<aside>\n<table>\n<tr><th>sensor</th><th>reading</th><th>ray</th></tr>\n";
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        const auto port = result.ports[i];
        const auto& sensor = world.sensors.at(port);
        out << fmt::format(
            "<tr><th><span class=\"swatch\" style=\"background:{}\"></span>{}</th>"
            "<td class=\"value\" id=\"value{}\"></td><td class=\"value\" id=\"range{}\">{}</td>"
            "</tr>\n",
            colour(i), escape(sensorName(port, sensor)), i, i,
            sensor.kind == SensorKind::DistanceSensor ? "" : "line");
    }
    out << "</table>\n<div id=\"status\"><div id=\"pose\"></div><div id=\"touch\"></div></div>\n";
    if (!result.skipped.empty()) {
        out << "<p>Not read (analog reads reach ports 0 to 5 only):";
        for (const auto port : result.skipped) {
            out << ' ' << static_cast<int>(port);
        }
        out << "</p>\n";
    }
    out << "</aside>\n</main>\n<footer>\n<div id=\"controls\">\n"
           "<button id=\"play\" type=\"button\">Play</button>\n"
           "<label>speed <select id=\"speed\">"
           "<option value=\"0.25\">0.25x</option><option value=\"0.5\">0.5x</option>"
           "<option value=\"1\" selected>1x</option><option value=\"2\">2x</option>"
           "<option value=\"5\">5x</option><option value=\"10\">10x</option></select></label>\n";
    const double step = result.ticks.empty() ? 1.0 : result.ticks.front().time;
    out << fmt::format(
        "<input id=\"time\" type=\"range\" min=\"0\" max=\"{}\" step=\"{}\" value=\"0\" "
        "aria-label=\"time\">\n<output id=\"clock\">0.000 s</output>\n</div>\n",
        simulated, step);

    // The plot's frame: readings 0 to 1023 over the run, drawn by the script.
    out << "<svg id=\"plot\" viewBox=\"0 0 1000 120\" preserveAspectRatio=\"none\">\n";
    for (const int level : {0, 256, 512, 768, 1023}) {
        const double y = 115.0 - level / 1023.0 * 110.0;
        out << fmt::format(
            "  <line class=\"grid\" x1=\"0\" y1=\"{0:.1f}\" x2=\"1000\" y2=\"{0:.1f}\"/>\n", y);
    }
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        out << fmt::format("  <polyline class=\"trace\" id=\"trace{}\" stroke=\"{}\"/>\n", i,
                           colour(i));
    }
    out << "  <line id=\"cursor\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"120\"/>\n</svg>\n</footer>\n";

    // The run as columns.
    out << "<script>\nconst RUN = {\n";
    out << fmt::format("s: {}, ox: {}, oy: {},\n", number(canvas.scale(), 6), number(origin.x, 3),
                       number(origin.y, 3));
    const auto column = [&](const char* name, auto value) {
        out << name << ": [";
        for (std::size_t k = 0; k < poses.size(); ++k) {
            out << (k == 0 ? "" : ",") << value(k);
        }
        out << "],\n";
    };
    column("t", [&](std::size_t k) {
        return k == 0 ? std::string("0") : fmt::format("{}", result.ticks[k - 1].time);
    });
    column("x", [&](std::size_t k) { return number(poses[k].x, 2); });
    column("y", [&](std::size_t k) { return number(poses[k].y, 2); });
    column("th", [&](std::size_t k) { return number(poses[k].theta, 4); });
    out << "c: \"" << touched << "\",\nsensors: [";
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        const auto& sensor = world.sensors.at(result.ports[i]);
        out << (i == 0 ? "" : ",");
        if (sensor.kind == SensorKind::DistanceSensor) {
            out << fmt::format(
                "{{ray: true, mx: {}, my: {}, a: {}}}", number(sensor.mountX - world.pivotX, 3),
                number(sensor.mountY - world.pivotY, 3), number(sensor.mountAngle, 6));
        } else {
            out << "{ray: false}";
        }
    }
    out << "],\nr: [\n";
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        out << "[";
        for (std::size_t k = 0; k < result.ticks.size(); ++k) {
            out << (k == 0 ? "" : ",") << result.ticks[k].readings[i];
        }
        out << "],\n";
    }
    out << "],\nd: [\n";
    for (std::size_t i = 0; i < result.ports.size(); ++i) {
        const auto& sensor = world.sensors.at(result.ports[i]);
        if (sensor.kind != SensorKind::DistanceSensor) {
            out << "null,\n";
            continue;
        }
        out << "[";
        for (std::size_t k = 0; k < poses.size(); ++k) {
            out << (k == 0 ? "" : ",") << number(rayLength(poses[k], world, sensor, obstacles), 1);
        }
        out << "],\n";
    }
    out << "],\n};\n" << kScript << "</script>\n</body>\n</html>\n";
}

}  // namespace corvel::tools

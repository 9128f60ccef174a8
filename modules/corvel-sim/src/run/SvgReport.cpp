#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Reports.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools {
namespace {

using hal::sim::Pose;
using hal::sim::SimWorld;
using hal::sim::TableElement;

constexpr double kDrawingWidth = 900.0;  // px for the widest extent
constexpr double kMargin = 24.0;
constexpr double kTitleHeight = 44.0;
constexpr double kFooterHeight = 40.0;
constexpr double kLabelRoom = 180.0;  // px on the right for sensor labels past the table

struct Point {
    double x;
    double y;
};

// Table centimetres to drawing pixels: y points up on the table, down in the drawing.
class Canvas {
public:
    void include(double x, double y) {
        minX_ = std::min(minX_, x);
        maxX_ = std::max(maxX_, x);
        minY_ = std::min(minY_, y);
        maxY_ = std::max(maxY_, y);
    }
    void fix() {
        if (!(maxX_ >= minX_)) {
            minX_ = minY_ = 0.0;
            maxX_ = maxY_ = 1.0;
        }
        scale_ = kDrawingWidth / std::max({maxX_ - minX_, maxY_ - minY_, 1.0});
    }
    Point at(double x, double y) const {
        return {kMargin + (x - minX_) * scale_, kTitleHeight + (maxY_ - y) * scale_};
    }
    double length(double cm) const { return cm * scale_; }
    double width() const { return 2 * kMargin + (maxX_ - minX_) * scale_ + kLabelRoom; }
    double height() const { return kTitleHeight + (maxY_ - minY_) * scale_ + kFooterHeight; }

private:
    double minX_ = std::numeric_limits<double>::infinity();
    double maxX_ = -std::numeric_limits<double>::infinity();
    double minY_ = std::numeric_limits<double>::infinity();
    double maxY_ = -std::numeric_limits<double>::infinity();
    double scale_ = 1.0;
};

// The code point of the UTF-8 sequence at text[i], and its length; -1 for a byte that starts
// no well-formed sequence (a stray continuation byte, an overlong form, a surrogate, a value
// beyond U+10FFFF, a sequence cut short).
std::pair<long, std::size_t> decodeUtf8(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    long code = 0;
    long lowest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        lowest = 0x10000;
    } else {
        return {-1, 1};
    }
    if (i + length > text.size()) {
        return {-1, 1};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return {-1, 1};
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {-1, 1};
    }
    return {code, length};
}

// The characters XML 1.0 can hold at all, even as a character reference.
bool xmlCharacter(long code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Text for an SVG element or attribute. Scene names and file names may hold control
// characters or bytes that are not UTF-8; those become U+FFFD, so that the drawing stays
// well-formed XML.
std::string escape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = decodeUtf8(text, i);
        if (code < 0 || !xmlCharacter(code)) {
            out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
        } else if (code == '&') {
            out += "&amp;";
        } else if (code == '<') {
            out += "&lt;";
        } else if (code == '>') {
            out += "&gt;";
        } else if (code == '"') {
            out += "&quot;";
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string points(const Canvas& canvas, const std::vector<Point>& table) {
    std::string out;
    for (const auto& p : table) {
        const Point d = canvas.at(p.x, p.y);
        out += fmt::format("{}{:.2f},{:.2f}", out.empty() ? "" : " ", d.x, d.y);
    }
    return out;
}

// The footprint's corners in table centimetres.
std::vector<Point> footprint(const Pose& pose, const SimWorld& world) {
    const auto box = hal::sim::robotBox(pose, world);
    std::vector<Point> corners;
    for (const auto& [u, v] :
         {std::pair{1, 1}, std::pair{1, -1}, std::pair{-1, -1}, std::pair{-1, 1}}) {
        corners.push_back(
            {box.centerX + u * box.axisUX * box.halfLength + v * box.axisVX * box.halfWidth,
             box.centerY + u * box.axisUY * box.halfLength + v * box.axisVY * box.halfWidth});
    }
    return corners;
}

void drawFootprint(std::ostream& out, const Canvas& canvas, const Pose& pose, const SimWorld& world,
                   const char* cssClass) {
    const auto corners = footprint(pose, world);
    out << fmt::format("  <polygon class=\"{}\" points=\"{}\"/>\n", cssClass,
                       points(canvas, corners));
    // Heading mark: from the box centre to the middle of its front edge.
    const Point front{(corners[0].x + corners[1].x) / 2, (corners[0].y + corners[1].y) / 2};
    const auto box = hal::sim::robotBox(pose, world);
    const Point a = canvas.at(box.centerX, box.centerY);
    const Point b = canvas.at(front.x, front.y);
    out << fmt::format(
        "  <line class=\"{}-heading\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\"/>\n",
        cssClass, a.x, a.y, b.x, b.y);
}

void text(std::ostream& out, Point at, const std::string& content, const char* cssClass,
          const char* anchor = "start") {
    out << fmt::format(
        "  <text class=\"{}\" x=\"{:.2f}\" y=\"{:.2f}\" text-anchor=\"{}\">{}</text>\n", cssClass,
        at.x, at.y, anchor, escape(content));
}

}  // namespace

void writeSvg(std::ostream& out, const RunResult& result, const std::string& title) {
    const SimWorld& world = result.finalWorld;
    const auto& table = world.table;

    Canvas canvas;
    if (table.width > 0 && table.height > 0) {
        canvas.include(0, 0);
        canvas.include(table.width, table.height);
    }
    for (const auto& e : table.elements) {
        canvas.include(e.x1, e.y1);
        canvas.include(e.x2, e.y2);
    }
    std::vector<Pose> poses{result.start};
    for (const auto& tick : result.ticks) {
        poses.push_back(tick.pose);
    }
    for (const auto& pose : poses) {
        for (const auto& corner : footprint(pose, world)) {
            canvas.include(corner.x, corner.y);
        }
    }
    canvas.fix();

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
         fmt::format("{} s simulated, {:.1f} cm travelled, wall contacts: {}; end pose "
                     "({:.1f}, {:.1f}) cm, {:.0f} deg",
                     readableSeconds(simulated), result.distance, world.wallContacts, world.pose.x,
                     world.pose.y, world.pose.theta * 180.0 / M_PI),
         "label");

    if (table.width > 0 && table.height > 0) {
        const Point corner = canvas.at(0, table.height);
        out << fmt::format(
            "  <rect class=\"table\" x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" "
            "height=\"{:.2f}\"/>\n",
            corner.x, corner.y, canvas.length(table.width), canvas.length(table.height));
    }
    for (const auto& e : table.elements) {
        const Point a = canvas.at(e.x1, e.y1);
        const Point b = canvas.at(e.x2, e.y2);
        if (e.kind == hal::sim::ElementKind::Line) {
            // Drawn as wide as the line sensors see it: at least 1.5 cm.
            out << fmt::format(
                "  <line class=\"line\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\" "
                "stroke-width=\"{:.2f}\"/>\n",
                a.x, a.y, b.x, b.y, canvas.length(std::max(e.width, 1.5F)));
        } else if (e.kind == hal::sim::ElementKind::Wall) {
            hal::sim::TableGeometry alone{0, 0, {e}};
            const auto edges = hal::sim::buildObstacles(alone);
            if (edges.size() == 4) {
                std::vector<Point> corners;
                for (const auto& edge : edges) {
                    corners.push_back({edge.x1, edge.y1});
                }
                out << fmt::format("  <polygon class=\"wall\" points=\"{}\"/>\n",
                                   points(canvas, corners));
            } else {
                out << fmt::format(
                    "  <line class=\"wall\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" "
                    "y2=\"{:.2f}\"/>\n",
                    a.x, a.y, b.x, b.y);
            }
        }
    }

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
                 fmt::format("port {}: {:.1f} cm{}", port, d, reading), "label",
                 leftwards ? "end" : "start");
        } else {
            out << fmt::format(
                "  <circle class=\"line-sensor\" cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"4\" "
                "fill=\"{}\"/>\n",
                p.x, p.y, hal::sim::isOnLine(table, at.x, at.y) ? "#222" : "#fff");
            text(out, {p.x + 6, p.y + 14}, fmt::format("port {}{}", port, reading), "label");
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

/*
 * Maps table centimetres to SVG pixels and writes the table, zones and footprints as SVG elements,
 * with helpers for captions. A Canvas takes every point through include(), then fix() sets its
 * scale. Only after that do at(), length() and width() give drawing coordinates, because until
 * then the bounds are infinite and the scale is 1. tableCanvas gathers the points from the table,
 * its elements, areas and arcs and the footprints of the given poses. The draw functions then
 * format each pixel coordinate with two decimals. Any text put into the markup goes through
 * escape(), which walks the bytes as UTF-8.
 */
#include "Drawing.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "PaintDrawing.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools::drawing {
namespace {

using hal::sim::Pose;
using hal::sim::SimWorld;

// The code point of the UTF-8 sequence at text[i], and its length; -1 for a byte that starts
// no well-formed sequence (a stray continuation byte, an overlong form, a surrogate, a value
// beyond U+10FFFF, a sequence cut short).
std::pair<long, std::size_t> decodeUtf8(const std::string& text, std::size_t i) {
    // Casting to unsigned char keeps comparisons such as `lead < 0x80` right where plain char is
    // signed.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    long code = 0;
    // `lowest` is the smallest code point that needs this many bytes, so a smaller result is an
    // overlong form: C0 80 decodes to 0, below 0x80, and is rejected.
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
    // A sequence cut short, or any rejection below, reports length 1, so escape() advances one
    // byte and each bad byte becomes its own U+FFFD.
    if (i + length > text.size()) {
        return {-1, 1};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return {-1, 1};
        }
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Lead bytes F5 to F7 pass the mask test above and can decode past U+10FFFF, so the range is
    // checked here.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {-1, 1};
    }
    return {code, length};
}

// The characters XML 1.0 can hold at all, even as a character reference.
bool xmlCharacter(long code) {
    // This leaves out control characters other than tab, line feed and carriage return, the
    // surrogates, and U+FFFE and U+FFFF.
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

}  // namespace

std::string escape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = decodeUtf8(text, i);
        // Both ill-formed bytes and well-formed code points that XML forbids, such as U+0001,
        // become U+FFFD. Valid characters are copied as their original bytes.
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
        // The points are separated by spaces, with none before the first.
        out += fmt::format("{}{:.2f},{:.2f}", out.empty() ? "" : " ", d.x, d.y);
    }
    return out;
}

// The footprint's corners in table centimetres.
std::vector<Point> footprint(const Pose& pose, const SimWorld& world) {
    const auto box = hal::sim::robotBox(pose, world);
    std::vector<Point> corners;
    // The corners go round the box, so the polygon never crosses itself. The first two lie at u =
    // 1, the edge that drawFootprint takes as the front.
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
          const char* anchor) {
    out << fmt::format(
        "  <text class=\"{}\" x=\"{:.2f}\" y=\"{:.2f}\" text-anchor=\"{}\">{}</text>\n", cssClass,
        at.x, at.y, anchor, escape(content));
}

void Canvas::include(double x, double y) {
    minX_ = std::min(minX_, x);
    maxX_ = std::max(maxX_, x);
    minY_ = std::min(minY_, y);
    maxY_ = std::max(maxY_, y);
}

void Canvas::fix() {
    // This is also true when nothing was included (max is -inf, min is +inf) or a bound is NaN.
    // The canvas then falls back to a 1 cm square.
    if (!(maxX_ >= minX_)) {
        minX_ = minY_ = 0.0;
        maxX_ = maxY_ = 1.0;
    }
    // The larger extent fills kDrawingWidth, with a 1 cm floor so a tiny scene is not blown up. A
    // 300 by 200 cm table gives 900 / 300 = 3 px per cm, and a 0.5 cm extent gives 900 px per cm.
    scale_ = kDrawingWidth / std::max({maxX_ - minX_, maxY_ - minY_, 1.0});
}

namespace {

// A canvas with the table, its elements and the footprints at `poses`, not yet fixed.
Canvas tableCanvas(const SimWorld& world, const std::vector<Pose>& poses, double labelRoom) {
    const auto& table = world.table;
    Canvas canvas(labelRoom);
    // A table without a positive size adds no extent of its own. Its elements still do.
    if (table.width > 0 && table.height > 0) {
        canvas.include(0, 0);
        canvas.include(table.width, table.height);
    }
    for (const auto& e : table.elements) {
        canvas.include(e.x1, e.y1);
        canvas.include(e.x2, e.y2);
    }
    for (const auto& area : table.areas) {
        for (const auto& [x, y] : area.points) {
            canvas.include(x, y);
        }
    }
    for (const auto& arc : table.arcs) {
        // The whole circle the arc's band lies on: enough, and simple.
        const float reach = std::abs(arc.radius) + arc.width / 2;
        canvas.include(arc.centreX - reach, arc.centreY - reach);
        canvas.include(arc.centreX + reach, arc.centreY + reach);
    }
    for (const auto& pose : poses) {
        for (const auto& corner : footprint(pose, world)) {
            canvas.include(corner.x, corner.y);
        }
    }
    canvas.fix();
    return canvas;
}

}  // namespace

Canvas sceneCanvas(const SimWorld& world, const Pose& start, double labelRoom) {
    return tableCanvas(world, {start}, labelRoom);
}

Canvas runCanvas(const RunResult& result, double labelRoom) {
    // The start pose comes first, then the pose after each tick, so every frame's footprint fits.
    std::vector<Pose> poses{result.start};
    for (const auto& tick : result.ticks) {
        poses.push_back(tick.pose);
    }
    return tableCanvas(result.finalWorld, poses, labelRoom);
}

void drawZones(std::ostream& out, const Canvas& canvas, const std::vector<hal::sim::Zone>& zones) {
    for (const auto& zone : zones) {
        // The drawing's y runs downwards, so the zone's top left corner on screen is (minX, maxY).
        // Its name sits 4 px right of it and 13 px down.
        const Point corner = canvas.at(zone.minX, zone.maxY);
        out << fmt::format(
            "  <rect class=\"zone\" x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" "
            "height=\"{:.2f}\"/>\n",
            corner.x, corner.y, canvas.length(zone.maxX - zone.minX),
            canvas.length(zone.maxY - zone.minY));
        text(out, {corner.x + 4, corner.y + 13}, zone.name, "zone-name");
    }
}

std::array<double, 4> pageViewBox(const Canvas& canvas) {
    // With a title height of 44, a 600 px tall table and a footer of 40, the viewBox runs from y
    // 20 with height 648. That is the table's 44 to 644 px plus 24 px on each side.
    return {0.0, canvas.titleHeight() - kMargin, canvas.width(),
            canvas.height() - canvas.titleHeight() - canvas.footerHeight() + 2 * kMargin};
}

void drawTable(std::ostream& out, const Canvas& canvas, const hal::sim::TableGeometry& table) {
    drawPaint(out, canvas, table);
    // Walls stand over the paint.
    for (const auto& e : table.elements) {
        if (e.kind != hal::sim::ElementKind::Wall) {
            continue;
        }
        // A geometry holding only this wall makes buildObstacles return this wall's edges alone.
        // When there are four, their start points become the polygon's corners. Otherwise the wall
        // is drawn as a line between its two ends.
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
            const Point a = canvas.at(e.x1, e.y1);
            const Point b = canvas.at(e.x2, e.y2);
            out << fmt::format(
                "  <line class=\"wall\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" "
                "y2=\"{:.2f}\"/>\n",
                a.x, a.y, b.x, b.y);
        }
    }
}

const char* sensorColour(std::size_t i) {
    // One per port in order; they repeat past six.
    constexpr const char* kColours[] = {"#d62728", "#2ca02c", "#9467bd",
                                        "#ff7f0e", "#17becf", "#8c564b"};
    // Port index 6 wraps to the first colour.
    return kColours[i % std::size(kColours)];
}

std::vector<ContactStretch> contactStretches(const RunResult& result) {
    std::vector<ContactStretch> stretches;
    std::uint64_t contacts = 0;
    // Frame k follows tick k - 1. A frame joins a stretch when its tick's wall count grew over the
    // previous tick's count, which starts at 0. Counts 0, 1, 2, 2, 3 give the stretches {2, 3} and
    // {5, 5}.
    for (std::size_t k = 1; k <= result.ticks.size(); ++k) {
        const std::uint64_t now = result.ticks[k - 1].wallContacts;
        if (now > contacts) {
            if (!stretches.empty() && stretches.back().last == k - 1) {
                stretches.back().last = k;
            } else {
                stretches.push_back({k, k});
            }
        }
        contacts = now;
    }
    return stretches;
}

double frameTime(const RunResult& result, std::size_t k) {
    // Frame 0 is the start, at time 0.
    return k == 0 ? 0.0 : result.ticks[k - 1].time;
}

std::string sensorName(std::uint8_t port, const hal::sim::SimSensor& sensor) {
    return sensor.label.empty() ? fmt::format("port {}", port)
                                : fmt::format("port {} ({})", port, sensor.label);
}

double rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // Adding +0 turns -0 into 0.
    return std::round(value * scale) / scale + 0.0;
}

double wholeDegrees(double radians) {
    // Adding +0 turns the -0 that rounds from small negative angles into 0.
    return std::round(radians * 180.0 / M_PI) + 0.0;
}

std::string ordinal(std::uint64_t n) {
    // 11th, 12th and 13th, as every number ending in them, break the rule of the last digit.
    const std::uint64_t lastTwo = n % 100;
    const char* suffix = "th";
    // For example, 112 gives "112th" and 101 gives "101st".
    if (lastTwo < 11 || lastTwo > 13) {
        suffix = n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    }
    return fmt::format("{}{}", n, suffix);
}

std::string groupedDigits(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit with a multiple of three digits left after it: 1234567
        // gets commas before index 1 (six left) and index 4 (three left), giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::string collisions(std::uint64_t count) {
    return count == 1 ? std::string("1 collision with a wall")
                      : fmt::format("{} collisions with walls", count);
}

}  // namespace corvel::tools::drawing

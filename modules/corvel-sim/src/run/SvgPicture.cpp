#include "SvgPicture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "SensorView.hpp"
#include "TextLines.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools::picture {
namespace {

using namespace drawing;
using hal::sim::Pose;
using hal::sim::SimWorld;

constexpr double kLeaderLength = 10.0;  // px from its anchor beyond which a label gets a leader

// The heading's type, px: the title is bold, a fifth wider than textWidth's estimate for
// regular text, which the width it is broken to allows for.
constexpr double kTitleFontSize = 15.0;
constexpr double kTitleEstimate = kTitleFontSize * 1.2;
// Baselines: the title's first line, the subtitle's first below the title's last, and the
// distance between lines of each.
constexpr double kTitleBaseline = 20.0;
constexpr double kSubtitleBelowTitle = 17.0;
constexpr double kTitleLeading = 19.0;
constexpr double kSubtitleLeading = 15.0;
// px at least between the scale bar's length and a legend beside it.
constexpr double kLegendGap = 16.0;

// The box of a line of text drawn at `at` (its baseline) in a sans-serif face of `size` px.
Box textBox(Point at, const std::string& content, double size, const char* anchor) {
    const double width = textWidth(content, size);
    const double left = std::string(anchor) == "end"      ? at.x - width
                        : std::string(anchor) == "middle" ? at.x - width / 2
                                                          : at.x;
    return {left, at.y - size, left + width, at.y + 0.3 * size};
}

}  // namespace

Heading heading(const std::string& title, const std::string& subtitle, double width) {
    return {textLines(title, width, kTitleEstimate), textLines(subtitle, width, kLabelFontSize)};
}

double headingHeight(const Heading& heading) {
    const auto more = [](const std::vector<std::string>& lines) {
        return static_cast<double>(std::max<std::size_t>(lines.size(), 1) - 1);
    };
    return kTitleHeight + more(heading.title) * kTitleLeading +
           more(heading.subtitle) * kSubtitleLeading;
}

void drawHeading(std::ostream& out, std::vector<Box>& taken, const Heading& heading) {
    double baseline = kTitleBaseline;
    for (const auto& line : heading.title) {
        fixedText(out, taken, {kMargin, baseline}, line, "title", kTitleEstimate, "start");
        baseline += kTitleLeading;
    }
    baseline += kSubtitleBelowTitle - kTitleLeading;
    for (const auto& line : heading.subtitle) {
        fixedText(out, taken, {kMargin, baseline}, line, "label", kLabelFontSize, "start");
        baseline += kSubtitleLeading;
    }
}

void writeHead(std::ostream& out, double width, double height, const std::string& title,
               const char* extraStyle) {
    out << fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0:.0f}\" height=\"{1:.0f}\" "
        "viewBox=\"0 0 {0:.0f} {1:.0f}\" font-family=\"sans-serif\">\n",
        width, height);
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
        << extraStyle << "  </style>\n";
}

void fixedText(std::ostream& out, std::vector<Box>& taken, Point at, const std::string& content,
               const char* cssClass, double size, const char* anchor) {
    text(out, at, content, cssClass, anchor);
    taken.push_back(textBox(at, content, size, anchor));
}

void drawSensors(std::ostream& out, const Canvas& canvas, const SimWorld& world, const Pose& pose,
                 const std::vector<std::uint8_t>& ports, const std::vector<int>* readings,
                 std::vector<Label>& labels) {
    const auto obstacles = hal::sim::buildObstacles(world.table);
    const auto box = hal::sim::robotBox(pose, world);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const auto port = ports[i];
        const auto& sensor = world.sensors.at(port);
        const Pose at = sensorPose(pose, world, sensor);
        const std::string reading =
            readings != nullptr ? fmt::format(" reads {}", (*readings)[i]) : std::string();
        const Point p = canvas.at(at.x, at.y);
        if (sensor.kind == hal::sim::SensorKind::DistanceSensor) {
            const float d = rayLength(pose, world, sensor, obstacles);
            const Point hit =
                canvas.at(at.x + d * std::cos(at.theta), at.y + d * std::sin(at.theta));
            out << fmt::format(
                "  <line class=\"ray\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\"/>\n",
                p.x, p.y, hit.x, hit.y);
            // A ray that meets nothing ends at the sensor's range, where no wall is: the label
            // says so rather than give the range as a distance. (The reading's curve draws the
            // same line: at its range a sensor sees nothing.)
            const std::string seen = d < sensor.maxRange
                                         ? fmt::format("{:.1f} cm{}", d, reading)
                                         : fmt::format("nothing within {} cm{}", sensor.maxRange,
                                                       reading.empty() ? reading : "," + reading);
            // Beyond the ray's end, on the side it points to first.
            labels.push_back({sensorName(port, sensor) + ": " + seen, hit, at.theta});
        } else {
            out << fmt::format(
                "  <circle class=\"line-sensor\" cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"4\" "
                "fill=\"{}\"/>\n",
                p.x, p.y, hal::sim::isOnLine(world.table, at.x, at.y) ? "#222" : "#fff");
            // Away from the body's centre; below and to the right for a sensor at the centre.
            const double dx = at.x - box.centerX;
            const double dy = at.y - box.centerY;
            const double away = std::hypot(dx, dy) > 0.5 ? std::atan2(dy, dx) : -M_PI / 4;
            labels.push_back({sensorName(port, sensor) + reading, p, away});
        }
    }
}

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

namespace {

// The scale bar's length, cm: the longest round length that takes at most an eighth of the
// drawing's width.
double scaleBar(const Canvas& canvas) {
    double bar = 1.0;
    for (const double candidate : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0}) {
        if (canvas.length(candidate) <= kDrawingWidth / 8) {
            bar = candidate;
        }
    }
    return bar;
}

std::string scaleText(double bar) { return fmt::format("{:g} cm", bar); }

// The height of the scale bar, at the top of the footer.
double scaleBarY(const Canvas& canvas) {
    return canvas.height() - 16 - (canvas.footerHeight() - kFooterHeight);
}

// Where the scale bar's length is written: after the bar, on the footer's first baseline.
Point scaleTextAt(const Canvas& canvas, double bar) {
    return {kMargin + canvas.length(bar) + 8, scaleBarY(canvas) + 4};
}

}  // namespace

Legend legend(const Canvas& canvas, const std::string& text) {
    const double bar = scaleBar(canvas);
    const double besideBar =
        canvas.width() - kMargin - kLegendGap -
        (scaleTextAt(canvas, bar).x + textWidth(scaleText(bar), kLabelFontSize));
    if (textWidth(text, kLabelFontSize) <= besideBar) {
        return {{text}, true};
    }
    return {textLines(text, canvas.width() - 2 * kMargin, kLabelFontSize), false};
}

double footerHeight(const Legend& legend) {
    return legend.besideBar
               ? kFooterHeight
               : kFooterHeight + static_cast<double>(legend.lines.size()) * kSubtitleLeading;
}

void drawFooter(std::ostream& out, const Canvas& canvas, const Legend& legend,
                std::vector<Box>& taken) {
    const double bar = scaleBar(canvas);
    const Point written = scaleTextAt(canvas, bar);
    const double y = scaleBarY(canvas);
    out << fmt::format(
        "  <line class=\"scale\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\"/>\n",
        kMargin, y, kMargin + canvas.length(bar), y);
    taken.push_back({kMargin, y - 1, kMargin + canvas.length(bar), y + 1});
    fixedText(out, taken, written, scaleText(bar), "label", kLabelFontSize, "start");
    if (legend.besideBar) {
        fixedText(out, taken, {canvas.width() - kMargin, written.y}, legend.lines.front(), "label",
                  kLabelFontSize, "end");
        return;
    }
    double baseline = written.y;
    for (const auto& line : legend.lines) {
        baseline += kSubtitleLeading;
        fixedText(out, taken, {kMargin, baseline}, line, "label", kLabelFontSize, "start");
    }
}

std::vector<PlacedLabel> placeLabels(const std::vector<Label>& labels,
                                     const std::vector<Box>& taken, Box& frame) {
    const double lineHeight = 1.2 * kLabelFontSize;
    // A label as wide as the picture would have room nowhere beside the grid's coordinates
    // down its left side: lines at most as wide as the picture within its margins.
    const double widest =
        std::max(frame.right - frame.left - 2 * kMargin, kLabelFontSize) - 2 * kLabelPadding;
    std::vector<std::vector<std::string>> lines;
    std::vector<LabelRequest> requests;
    for (const auto& label : labels) {
        lines.push_back(textLines(label.text, widest, kLabelFontSize));
        double width = 0.0;
        for (const auto& line : lines.back()) {
            width = std::max(width, textWidth(line, kLabelFontSize));
        }
        requests.push_back(
            {label.anchor, width + 2 * kLabelPadding,
             static_cast<double>(lines.back().size()) * lineHeight + 2 * kLabelPadding,
             label.direction});
    }
    const auto boxes = drawing::placeLabels(requests, taken, frame);
    std::vector<PlacedLabel> placed;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        placed.push_back({boxes[i], std::move(lines[i]), labels[i].anchor});
    }
    return placed;
}

void drawLabels(std::ostream& out, const std::vector<PlacedLabel>& labels) {
    for (const auto& label : labels) {
        const Box& box = label.box;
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
            box.left, box.top, box.right - box.left, box.bottom - box.top);
        // The baseline a third of the font size below a line's middle centres the text on it;
        // the lines stand one above the other about the box's middle.
        const double middle = (box.top + box.bottom) / 2 + 0.35 * kLabelFontSize;
        const double rows = static_cast<double>(label.lines.size());
        for (std::size_t i = 0; i < label.lines.size(); ++i) {
            const double offset =
                rows > 1 ? (static_cast<double>(i) - (rows - 1) / 2) * 1.2 * kLabelFontSize : 0.0;
            text(out, {(box.left + box.right) / 2, middle + offset}, label.lines[i], "label",
                 "middle");
        }
        out << "  </g>\n";
    }
}

void writePicture(std::ostream& out, const Canvas& canvas, const std::string& title,
                  const char* extraStyle, const std::string& body, const std::vector<Label>& labels,
                  const std::vector<Box>& taken) {
    Box frame{0.0, 0.0, canvas.width(), canvas.height()};
    const auto placed = placeLabels(labels, taken, frame);
    writeHead(out, frame.right, frame.bottom, title, extraStyle);
    out << body;
    drawLabels(out, placed);
    out << "</svg>\n";
}

}  // namespace corvel::tools::picture

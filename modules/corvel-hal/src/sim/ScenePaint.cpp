/*
 * Reads and writes a scene table's paint: the table's own colour, painted areas and painted arcs,
 * plus the colour format that lines share. Reading goes through Node and Object, and each area or
 * arc is read inside its own attempt, so one bad entry is reported while the rest are still read.
 * An area given as a rectangle by from_cm and to_cm is turned into four polygon corners, so
 * writePaint always writes areas back as points_cm. Writing leaves out any colour equal to its
 * default (white for the table, black for areas and arcs) and leaves out empty lists.
 */
#include "sim/SceneParts.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sim/OutlineCrossing.hpp"

namespace corvel::hal::sim::scene_file {
namespace {

// Channel names, indexed like the colour's entries, so that a range error names the channel that
// is wrong.
constexpr const char* kChannels[] = {"red", "green", "blue"};

// table.areas.N.points_cm: at least three corners, no corner the same as the next, no two edges
// crossing.
std::vector<Corner> readPolygon(const Node& node) {
    const auto entries = node.array();
    if (entries.size() < 3) {
        node.fail(fmt::format("a polygon needs at least 3 corners (got {})", entries.size()));
    }
    std::vector<Corner> corners;
    corners.reserve(entries.size());
    // Every corner is attempted before giving up, so that each bad corner gets its own message;
    // Abandoned then ends the polygon without a further one.
    bool complete = true;
    for (const auto& entry : entries) {
        complete &= attempt([&] {
            const auto xy = entry.numbersWithin(2, kPosition);
            corners.push_back({xy[0], xy[1]});
        });
    }
    if (!complete) {
        throw json_input::Abandoned{};
    }
    for (std::size_t i = 0; i < corners.size(); ++i) {
        // Wraps around, so the closing edge is checked too: with 4 corners, i = 3 compares corner
        // 3 with corner 0, reported as "corners 0 and 3".
        const std::size_t next = (i + 1) % corners.size();
        if (corners[i] == corners[next]) {
            node.fail(
                fmt::format("corners {} and {} are the same point ({}, {}): give each "
                            "corner once",
                            std::min(i, next), std::max(i, next), corners[i][0], corners[i][1]));
        }
    }
    // Corners all on one line enclose nothing; said so rather than as edges that overlap.
    const bool flat = std::all_of(corners.begin(), corners.end(), [&](const Corner& c) {
        // Relies on the duplicate check above: corners 0 and 1 differ, so they define a line. For
        // (0,0), (1,1), (2,2) every orientation is 0 and the area is refused as flat.
        return orientation(corners[0], corners[1], c) == 0;
    });
    if (flat) {
        node.fail("the corners all lie on one line: the area has no inside");
    }
    // crossingEdges gives the indices of two crossing edges, or nothing when the outline is
    // simple.
    if (const auto crossing = crossingEdges(corners)) {
        node.fail(
            fmt::format("edges {} and {} cross (edge i runs from corner i to the next, the "
                        "last back to corner 0): an area's outline may meet itself only "
                        "at the corners that neighbouring edges share",
                        crossing->first, crossing->second));
    }
    return corners;
}

// One of table.areas: a polygon, or a rectangle by two opposite corners (as zones are given).
PaintedArea readArea(const Node& node) {
    const Object fields(node, {"points_cm", "from_cm", "to_cm", "colour"});
    PaintedArea area;
    const auto points = fields.optional("points_cm");
    const auto from = fields.optional("from_cm");
    const auto to = fields.optional("to_cm");
    if (points) {
        attempt([&] {
            // When both forms are given, the message points at from_cm if it is present, otherwise
            // at to_cm.
            if (from || to) {
                (from ? *from : *to)
                    .fail(
                        "an area is either a polygon (points_cm) or a rectangle (from_cm and "
                        "to_cm), not both");
            }
            area.points = readPolygon(*points);
        });
    } else if (from || to) {
        attempt([&] {
            std::vector<float> a;
            std::vector<float> b;
            // readCorners reports its own mistakes, so Abandoned only ends this attempt.
            if (!readCorners(fields, a, b)) {
                throw json_input::Abandoned{};
            }
            // Equal x or equal y gives a rectangle of zero area, for example from (0,0) to (0,5).
            if (a[0] == b[0] || a[1] == b[1]) {
                node.fail("a rectangle needs an area: from_cm and to_cm must differ in x and in y");
            }
            // The corners go round the perimeter, a, (b.x, a.y), b, (a.x, b.y), so each corner
            // shares an edge with the next one, whichever pair of opposite corners was given.
            area.points = {{a[0], a[1]}, {b[0], a[1]}, {b[0], b[1]}, {a[0], b[1]}};
        });
    } else {
        attempt([&] {
            fields.missingOneOf({"points_cm", "from_cm"},
                                "an area needs \"points_cm\" (its corners) or \"from_cm\" and "
                                "\"to_cm\" (two opposite corners of a rectangle)");
        });
    }
    // The colour is read even when the shape failed, so its mistakes are reported as well.
    fields.readIfPresent("colour", area.colour, readColour);
    return area;
}

// One of table.arcs.
PaintedArc readArc(const Node& node) {
    const Object fields(node,
                        {"centre_cm", "radius_cm", "from_rad", "to_rad", "width_cm", "colour"});
    PaintedArc arc;
    attempt([&] {
        const auto centre = fields.required("centre_cm").numbersWithin(2, kPosition);
        arc.centreX = centre[0];
        arc.centreY = centre[1];
    });
    // The radius must be more than 0; the angles and width that follow are only range-checked and
    // are not compared with one another.
    fields.read("radius_cm", arc.radius, [](const Node& radius) {
        return positiveWithin(radius, kLength,
                              "an arc needs a circle; paint a short line for a round dot");
    });
    fields.read("from_rad", arc.fromRad, kAngle);
    fields.read("to_rad", arc.toRad, kAngle);
    fields.read("width_cm", arc.width, kLength);
    fields.readIfPresent("colour", arc.colour, readColour);
    return arc;
}

}  // namespace

// [red, green, blue], each a reflectance from 0 to kMaxReflectance. A bad channel is reported at
// the colour, by name, so that the message says which element's colour is wrong.
Colour readColour(const Node& node) {
    const auto entries = node.array();
    if (entries.size() != 3) {
        node.fail(
            fmt::format("a colour is [red, green, blue], three reflectances from 0 to "
                        "{:g} (got {} entries)",
                        kMaxReflectance, entries.size()));
    }
    std::array<float, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        // number() is the float that is stored; real() is the value as written, in double.
        values[i] = entries[i].number();
        const double written = entries[i].real();
        // The bound is checked on the written double, so a number just past a bound is refused
        // even if its float would round onto it. The negated form also refuses NaN.
        if (!(written >= kReflectance.lowest && written <= kReflectance.highest)) {
            node.fail(
                fmt::format("{} must be from 0 to {:g} (got {}): 1 is white paper, more "
                            "than 1 a reflective tape",
                            kChannels[i], kMaxReflectance, entries[i].written()));
        }
    }
    return {values[0], values[1], values[2]};
}

// Compares each channel bit for bit through sameBits, so -0 and 0 count as different colours.
bool sameColour(const Colour& a, const Colour& b) {
    return sameBits(a.red, b.red) && sameBits(a.green, b.green) && sameBits(a.blue, b.blue);
}

nlohmann::ordered_json colourJson(const Colour& colour) {
    return {shortest(colour.red), shortest(colour.green), shortest(colour.blue)};
}

// table.colour, table.areas and table.arcs; a line's colour is read with the line.
void readPaint(const Object& table, TableGeometry& geometry) {
    // The outer attempt covers an "areas" or "arcs" value that is not an array; each inner attempt
    // covers one entry, so the other entries are still read.
    table.readIfPresent("colour", geometry.colour, readColour);
    if (const auto areas = table.optional("areas")) {
        attempt([&] {
            for (const auto& entry : areas->array()) {
                attempt([&] { geometry.areas.push_back(readArea(entry)); });
            }
        });
    }
    if (const auto arcs = table.optional("arcs")) {
        attempt([&] {
            for (const auto& entry : arcs->array()) {
                attempt([&] { geometry.arcs.push_back(readArc(entry)); });
            }
        });
    }
}

// The table's colour, areas and arcs, each only where it differs from its default, so that a
// table without paint is written as it always was.
void writePaint(const TableGeometry& geometry, nlohmann::ordered_json& table) {
    if (!sameColour(geometry.colour, kWhite)) {
        table["colour"] = colourJson(geometry.colour);
    }
    if (!geometry.areas.empty()) {
        // Every area is written as its corners, including one that was read as a rectangle.
        auto& areas = table["areas"] = nlohmann::ordered_json::array();
        for (const auto& area : geometry.areas) {
            nlohmann::ordered_json entry;
            auto& points = entry["points_cm"] = nlohmann::ordered_json::array();
            for (const auto& corner : area.points) {
                points.push_back(point(corner[0], corner[1]));
            }
            // Black is left out here, as it is for arcs below.
            if (!sameColour(area.colour, kBlack)) {
                entry["colour"] = colourJson(area.colour);
            }
            areas.push_back(entry);
        }
    }
    if (!geometry.arcs.empty()) {
        auto& arcs = table["arcs"] = nlohmann::ordered_json::array();
        for (const auto& arc : geometry.arcs) {
            nlohmann::ordered_json entry;
            entry["centre_cm"] = point(arc.centreX, arc.centreY);
            // An arc's geometry is always written in full; only its colour is left out when it is
            // the default.
            entry["radius_cm"] = shortest(arc.radius);
            entry["from_rad"] = shortest(arc.fromRad);
            entry["to_rad"] = shortest(arc.toRad);
            entry["width_cm"] = shortest(arc.width);
            if (!sameColour(arc.colour, kBlack)) {
                entry["colour"] = colourJson(arc.colour);
            }
            arcs.push_back(entry);
        }
    }
}

}  // namespace corvel::hal::sim::scene_file

/*
 * Reads and writes the table section of a scene file: its size, its painted lines and its walls,
 * with paint and zones left to shared helpers. readTable checks the allowed keys and reads width
 * and height. It then reads lines and walls as segments into one element list, reads paint, and
 * returns the zones' result. writeTable splits that list back by kind into "lines" and "walls"
 * arrays and appends paint. A line's colour is written only when it is not black.
 */
#include "sim/SceneParts.hpp"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvel::hal::sim::scene_file {
namespace {

// Each end is read inside its own attempt, so a bad from_cm still lets to_cm be checked. A line's
// width is required. A wall's thickness is optional and stays 0 when absent.
TableElement readSegment(const Node& node, ElementKind kind, const char* widthKey) {
    std::vector<std::string> keys{"from_cm", "to_cm", widthKey};
    if (kind == ElementKind::Line) {
        keys.emplace_back("colour");  // walls are not painted
    }
    const Object fields(node, std::move(keys));
    // Starts at zeros so any coordinate or width that fails to read stays 0.
    TableElement element{kind, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    attempt([&] {
        const auto from = fields.required("from_cm").numbersWithin(2, kPosition);
        element.x1 = from[0];
        element.y1 = from[1];
    });
    attempt([&] {
        const auto to = fields.required("to_cm").numbersWithin(2, kPosition);
        element.x2 = to[0];
        element.y2 = to[1];
    });
    if (kind == ElementKind::Line) {
        fields.read(widthKey, element.width, kLength);
        fields.readIfPresent("colour", element.colour, readColour);
    } else {
        fields.readIfPresent(widthKey, element.width, kLength);
    }
    return element;
}

void readElements(const Object& table, const char* key, ElementKind kind, const char* widthKey,
                  TableGeometry& geometry) {
    if (const auto elements = table.optional(key)) {
        attempt([&] {
            // Each entry is read inside its own attempt, as in readSegment, so one bad entry does
            // not stop the rest from being checked.
            for (const auto& element : elements->array()) {
                attempt([&] { geometry.elements.push_back(readSegment(element, kind, widthKey)); });
            }
        });
    }
}

nlohmann::ordered_json segmentJson(const TableElement& element, const char* widthKey) {
    nlohmann::ordered_json out;
    out["from_cm"] = point(element.x1, element.y1);
    out["to_cm"] = point(element.x2, element.y2);
    out[widthKey] = shortest(element.width);
    return out;
}

}  // namespace

bool readTable(const Node& node, TableGeometry& geometry, std::vector<Zone>& zones) {
    const Object table(
        node, {"width_cm", "height_cm", "lines", "walls", "zones", "colour", "areas", "arcs"});
    table.read("width_cm", geometry.width, kLength);
    table.read("height_cm", geometry.height, kLength);
    readElements(table, "lines", ElementKind::Line, "width_cm", geometry);
    readElements(table, "walls", ElementKind::Wall, "thickness_cm", geometry);
    readPaint(table, geometry);
    // The bool returned is readZones' alone; the reads above do not affect it.
    return readZones(table, zones);
}

void writeTable(const TableGeometry& geometry, nlohmann::ordered_json& table) {
    table["width_cm"] = shortest(geometry.width);
    table["height_cm"] = shortest(geometry.height);
    // Filled before they are added: a reference into an object does not survive adding a key.
    auto lines = nlohmann::ordered_json::array();
    auto walls = nlohmann::ordered_json::array();
    // Lines and walls keep their relative order from geometry.elements, and an element of any
    // other kind goes into neither array.
    for (const auto& element : geometry.elements) {
        if (element.kind == ElementKind::Line) {
            lines.push_back(segmentJson(element, "width_cm"));
            if (!sameColour(element.colour, kBlack)) {
                lines.back()["colour"] = colourJson(element.colour);
            }
        } else if (element.kind == ElementKind::Wall) {
            walls.push_back(segmentJson(element, "thickness_cm"));
        }
    }
    // Both keys are written even when their arrays are empty.
    table["lines"] = std::move(lines);
    table["walls"] = std::move(walls);
    writePaint(geometry, table);
}

}  // namespace corvel::hal::sim::scene_file
